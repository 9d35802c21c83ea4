#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (or those named
# as arguments), and nothing when all is there. Postfix, a mail server of the
# interoperability tests (and of the benchmark), is installed unconfigured and
# with service starts forbidden, so no mail daemon ever runs.
set -eu
packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev libssl-dev qt6-translations-l10n
  libgtest-dev libgmock-dev
  python3 python3-aiosmtpd
  # GMime, the library under several Linux mail readers, read from Python.
  gir1.2-gmime-3.0 python3-gi
  fonts-wqy-microhei
  xvfb xdotool openbox x11-utils imagemagick
  desktop-file-utils
  dpkg-dev file
  clang libfuzzer-14-dev
  # The real servers of the TLS tests, their certificates and accounts, and
  # the libraries of Exim, which scripts/fetch-exim.sh unpacks beside them.
  openssl postfix sasl2-bin libsasl2-modules
  libdb5.3 libgnutls-dane0 libgnutls30 libidn12 libidn2-0 libnsl2 libpcre2-8-0
  # The filter whose local rules judge the mail's form.
  spamassassin
  # A reference client for checking those servers by hand.
  swaks libnet-ssleay-perl libauthen-sasl-perl
)
# Another build names its own packages: make windows.
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [[ " ${missing[*]} " == *" postfix "* ]]; then
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# No service starts while packages install.\nexit 101\n' |
      $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${missing[@]}"
