#!/usr/bin/env bash
# Makes a throwaway CA and server certificates for TLS tests, with the
# openssl command: make_test_certificates.sh OUTDIR
#   ca.pem, ca.der               the CA a test trusts
#   server.pem, server.key       localhost and 127.0.0.1, signed by the CA
# and one for each reason a certificate fails verification, each otherwise
# like server.pem:
#   untrusted.pem/.key    signed by a second CA that nobody trusts
#   wronghost.pem/.key    names wrong.example only
#   selfsigned.pem/.key   signs itself
#   expired.pem/.key      valid only in 2020
# and names that only lax matching takes for the host they are tried with:
#   cnonly.pem/.key       CN=localhost and no subjectAltName
#   partialwildcard.pem/.key   DNS:w*.example.com (for www.example.com)
#   numericname.pem/.key  DNS:127.1 (for 127.1, which is 127.0.0.1)
#   dnsaddress.pem/.key   CN=127.0.0.1 and DNS:127.0.0.1 (for 127.0.0.1), no IP entry
# and one for the IPv6 loopback address alone:
#   ipv6loopback.pem/.key IP:::1
# Keys are ECDSA P-256 (quick to make and to use). Nothing here is secret.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# `openssl ca` because it takes any validity period (x509 -req only counts
# days from now), with a configuration of its own so the system's does not apply.
cat >"$work/openssl.cnf" <<'EOF'
[ca]
default_ca = test_ca
[test_ca]
database = $ENV::CA_DIR/index.txt
new_certs_dir = $ENV::CA_DIR
serial = $ENV::CA_DIR/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
[req]
distinguished_name = name
prompt = no
[name]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
# A server certificate names its host in SAN, or (leaf_cn_only) in the CN alone.
leaf="basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid"
cat >>"$work/openssl.cnf" <<EOF
[leaf]
$leaf
subjectAltName = \$ENV::SAN
[leaf_cn_only]
$leaf
EOF
localhost="DNS:localhost,IP:127.0.0.1"
# The configuration reads both when it is loaded, by every command.
export OPENSSL_CONF="$work/openssl.cnf" CA_DIR="$work/ca" SAN=$localhost

# Issues a certificate to a new key: issue NAME SUBJECT ISSUER EXTENSIONS START END [SAN]
# ISSUER is the NAME of one issued before, or NAME itself to sign itself.
issue() {
  local name=$1 subject=$2 issuer=$3 extensions=$4 start=$5 end=$6
  mkdir "$work/$name.db"
  touch "$work/$name.db/index.txt"
  echo 01 >"$work/$name.db/serial"
  export CA_DIR="$work/$issuer.db" SAN=${7:-$localhost}
  key "$work/$name.key"
  openssl req -new -key "$work/$name.key" -subj "/CN=$subject" -out "$work/$name.csr"
  local signer=(-cert "$work/$issuer.pem")
  [ "$issuer" != "$name" ] || signer=(-selfsign)
  openssl ca -batch -notext "${signer[@]}" -keyfile "$work/$issuer.key" -extensions "$extensions" \
    -startdate "$start" -enddate "$end" -in "$work/$name.csr" -out "$work/$name.pem" 2>/dev/null
}

# Every validity period lies within its issuer's, so that the expired
# certificate fails for its dates alone; the others began a day ago, in case a
# clock is a little behind.
now=$(date -u +%s)
from=$(date -u -d "@$((now - 86400))" +%Y%m%d%H%M%SZ)
until=$(date -u -d "@$((now + 365 * 86400))" +%Y%m%d%H%M%SZ)
ca_until=$(date -u -d "@$((now + 2 * 365 * 86400))" +%Y%m%d%H%M%SZ)
issue ca "mailsender test CA" ca root 20190101000000Z "$ca_until"
issue otherca "mailsender other test CA" otherca root 20190101000000Z "$ca_until"
issue server localhost ca leaf "$from" "$until"
issue untrusted localhost otherca leaf "$from" "$until"
issue wronghost localhost ca leaf "$from" "$until" DNS:wrong.example
issue expired localhost ca leaf 20200101000000Z 20201231000000Z
issue selfsigned localhost selfsigned leaf "$from" "$until"
issue cnonly localhost ca leaf_cn_only "$from" "$until"
issue partialwildcard localhost ca leaf "$from" "$until" "DNS:w*.example.com"
issue numericname localhost ca leaf "$from" "$until" DNS:127.1
issue dnsaddress 127.0.0.1 ca leaf "$from" "$until" DNS:127.0.0.1
issue ipv6loopback localhost ca leaf "$from" "$until" IP:::1

cp "$work/ca.pem" "$out/"
openssl x509 -in "$work/ca.pem" -outform DER -out "$out/ca.der"
for name in server untrusted wronghost expired selfsigned cnonly partialwildcard numericname dnsaddress ipv6loopback; do
  cp "$work/$name.pem" "$work/$name.key" "$out/"
done
