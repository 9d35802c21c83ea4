#!/usr/bin/env bash
# Runs the Schannel tests under Wine against loopback TLS servers, in a Wine
# setup of their own whose user trusts a CA made for this run:
#   tls_test.sh WINE_RUN STATE_DIR MAKE_CERTIFICATES SERVER_SCRIPT TRUST.exe TEST.exe [TEST ARGS...]
# Every connection that exchanged data must end with the client's close_notify.
set -euo pipefail
wine_run=$1 state=$2 make_certificates=$3 server_script=$4 trust=$5 test=$6
shift 6

# Ends the prefix's Wine server at the end of the run.
stop_wine() {
  [ -d "$state/prefix" ] || return 0
  WINEPREFIX="$state/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$state/prefix" wineserver -w 2>/dev/null || true
}

work=$(mktemp -d)
server_pid=
cleanup() {
  exec 5>&- 2>/dev/null || true  # the servers stop when their input ends
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$make_certificates" "$work/certs" || fail "could not make the certificates"
# One Wine server from the trust to the end of the test: the test then reads
# the new root from that server's registry, never from files that a server
# going away may not have written yet (a first run was seen to miss it).
"$wine_run" "$state" cmd /c exit 0 >/dev/null 2>&1 || fail "Wine does not start"
WINEPREFIX="$state/prefix" wineserver -w 2>/dev/null || true
WINEPREFIX="$state/prefix" wineserver -p || fail "no Wine server of the run's own"
"$wine_run" "$state" "$trust" "$work/certs/ca.der" || fail "could not trust the test CA"

mkfifo "$work/server-input"
/usr/bin/python3 "$server_script" "$work/certs" <"$work/server-input" >"$work/ports" 2>"$work/server.log" &
server_pid=$!
exec 5>"$work/server-input"
for _ in $(seq 100); do
  grep -qx ready "$work/ports" && break
  sleep 0.1
done
grep -qx ready "$work/ports" || fail "the TLS servers did not start: $(cat "$work/server.log")"
while IFS== read -r name port; do
  [ -n "$port" ] && export "MAILSENDER_TLS_PORT_$name=$port"
done <"$work/ports"

"$wine_run" "$state" "$test" "$@"

grep -q "closed with close_notify" "$work/server.log" || fail "no connection ended with close_notify"
! grep -q "closed without close_notify" "$work/server.log" || fail "a connection ended without close_notify"
echo PASS
