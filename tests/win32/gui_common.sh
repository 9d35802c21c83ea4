# Sourced by the tests that drive the Windows program under Wine on a virtual
# X display of their own, after they have set wine_run and state. Sets up the
# Wine prefix, starts Xvfb and gives: work (a folder removed at the end),
# pids (processes stopped at the end), fail, step, wait_for, settings (the
# settings file's path), start_server, start_program and main_window.

work=$(mktemp -d)
pids=()
cleanup() {
  exec 5>&- 2>/dev/null || true  # the server stops when its input ends
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -d "$state/prefix" ] && WINEPREFIX="$state/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  # MAILSENDER_SMOKE_SHOT=file.png keeps a picture of the screen (ImageMagick).
  [ -z "${MAILSENDER_SMOKE_SHOT:-}" ] || import -window root "$MAILSENDER_SMOKE_SHOT" || true
  exit 1
}
step() { echo "-- $*"; }

# Waits up to 30 s for a command to succeed.
wait_for() {
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The Wine setup is made before the clock of any step starts.
"$wine_run" "$state" cmd /c exit 0 >/dev/null 2>&1 || fail "Wine does not start"
settings="$state/home/Desktop/$(printf '\xe9\x82\xae\xe4\xbb\xb6\xe5\x8f\x91\xe9\x80\x81\xe9\x85\x8d\xe7\xbd\xae.ini')"
rm -f "$settings"

step "a display of its own"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# start_server COMMAND...: runs a server that prints its port on its first
# line and stops when its input ends; sets port.
start_server() {
  mkfifo "$work/server-input"
  "$@" <"$work/server-input" >"$work/port" 2>"$work/server.log" &
  pids+=($!)
  exec 5>"$work/server-input"
  wait_for test -s "$work/port" || fail "the SMTP server did not start: $(cat "$work/server.log")"
  port=$(head -n1 "$work/port")
}

# start_program PROGRAM: starts a copy of the program, with Wine's messages
# in $work/program.log; sets program_pid.
start_program() {
  cp "$1" "$work/mailsender.exe"
  "$wine_run" "$state" "$work/mailsender.exe" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}

# The program's main window: the one of its size among the program's.
main_window() { xdotool search --onlyvisible --class 'mailsender.exe' | while read -r id; do
  [ "$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')" = 432x458 ] && echo "$id"
done | head -n1 | grep .; }
