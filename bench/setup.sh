#!/usr/bin/env bash
# Installs what the benchmark needs, and nothing when all is there. Postfix is
# wanted only for its smtp-sink and smtp-source; scripts/install-deps.sh
# installs it unconfigured and with service starts forbidden, so no mail daemon
# ever runs. The openssl program makes the run's throwaway certificates.
set -eu
cd "$(dirname "$0")/.."
packages=(cmake g++ make libbenchmark-dev libssl-dev openssl python3 python3-aiosmtpd curl
  coreutils postfix msmtp)
scripts/install-deps.sh "${packages[@]}"
