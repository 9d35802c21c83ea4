#!/usr/bin/env bash
# Unpacks Exim's daemon into FOLDER (FOLDER/usr/sbin/exim4), and does nothing
# when it is there. Exim cannot be installed beside Postfix (each is the
# system's mail transport), so the tests run it from its package unpacked;
# scripts/install-deps.sh installs the libraries it links against. Exim looks
# up its user before it reads any configuration, so that user is made here, as
# Exim's own package makes it.
set -eu
folder=${1:?usage: fetch-exim.sh FOLDER}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! getent passwd Debian-exim >/dev/null; then
  $sudo adduser --system --group --quiet --home /var/spool/exim4 --no-create-home \
    --disabled-login --force-badname Debian-exim
fi
[ -x "$folder/usr/sbin/exim4" ] && exit 0
echo "Fetching Exim into $folder"
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt-get download runs as the user _apt where it can; let that user write.
chmod 777 "$download"
# A machine that had every package already may have no package lists yet.
(cd "$download" && { apt-get download -qq exim4-daemon-light 2>/dev/null ||
  { $sudo apt-get update -qq && apt-get download -qq exim4-daemon-light; }; })
mkdir -p "$folder"
dpkg-deb -x "$download"/exim4-daemon-light_*.deb "$folder"
