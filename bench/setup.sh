#!/usr/bin/env bash
# Installs what the benchmark needs, and nothing when all is there. Postfix is
# wanted only for its smtp-sink test server; scripts/install-deps.sh installs it
# unconfigured and with service starts forbidden, so no mail daemon ever runs.
set -eu
cd "$(dirname "$0")/.."
packages=(cmake g++ make libbenchmark-dev python3 python3-aiosmtpd curl coreutils postfix)
scripts/install-deps.sh "${packages[@]}"
