#!/usr/bin/env bash
# Drives the Windows program under Wine on a virtual X display while 登陆
# waits for a server that has not greeted yet:
#   gui_wait.sh WINE_RUN STATE_DIR mailsender.exe SERVER_SCRIPT
# Alive: another window laid over the waiting window and taken away leaves
# the window drawn again, not the other window's pixels; a click and keys
# meant for the controls reach nothing; once the server greets, the connect
# succeeds. Closed: Esc, Alt+F4 or the title bar's close button during the
# wait ends the program within seconds, with exit code 0, no report and the
# settings file written. A send whose end of data the server answers late:
# a click on 发送, Enter and Space made while the program waits and gets no
# time act on nothing; one mail, one report that stays until it is answered.
set -euo pipefail
wine_run=$1 state=$2 program=$3 server_script=$4
pointer_shape() { /usr/bin/python3 "$(dirname "$0")/pointer_shape.py"; }

source "$(dirname "$0")/gui_common.sh"

step "a server that greets when told"
trigger="$work/greet" server_log="$work/connections.log" release="$work/release"
touch "$server_log"
start_server /usr/bin/python3 "$server_script" "$trigger" "$server_log" "$release"

# The settings file as the program writes it (GBK, CRLF): no login.
expected_settings=$(printf '[邮箱配置]\nSMTP地址=127.0.0.1\nSMTP端口=%s\n账号=\n密码=' "$port")
write_settings() { printf '%s' "$expected_settings" | sed 's/$/\r/' | iconv -f UTF-8 -t GBK >"$settings"; }
settings_kept() { [ "$(iconv -f GBK -t UTF-8 "$settings" | tr -d '\r')" = "$expected_settings" ]; }

box_count() { xdotool search --onlyvisible --name '^信息：$' 2>/dev/null | wc -l; }
box_open() { [ "$(box_count)" -ge 1 ]; }
no_box() { [ "$(box_count)" -eq 0 ]; }
program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }
# Answers the report box with Enter.
answer_report() {
  local box
  box=$(xdotool search --onlyvisible --name '^信息：$' | head -n1)
  xdotool windowfocus "$box" 2>/dev/null || true
  sleep 0.2
  xdotool key Return
  wait_for no_box || fail "the report did not close"
}
accepted() { grep -cx accepted "$server_log" || true; }
logged() { grep -c "^$1" "$server_log" || true; }
more_accepted() { [ "$(accepted)" -gt "$1" ]; }
more_logged() { [ "$(logged "$1")" -gt "$2" ]; }

# Starts the program with the settings file and presses 登陆 once the window
# is up; returns when the server holds the connection, ungreeted. Sets
# window, left and top (the window's frame on the screen), and arrow: the
# pointer's shape over the window before the press.
connect_and_wait() {
  write_settings
  local before
  before=$(accepted)
  start_program "$program"
  wait_for main_window || fail "no 432 x 458 window appeared"
  window=$(main_window)
  left=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^X=//p')
  top=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^Y=//p')
  xdotool mousemove $((left + 24)) $((top + 330))  # the bare face
  sleep 0.3
  arrow=$(pointer_shape)
  client_click 392 28  # 登陆
  wait_for more_accepted "$before" || fail "the program did not connect"
  sleep 0.5
  box_open && fail "a box opened during the wait"
  return 0
}
# The client area starts below the title bar, inside a 4-pixel border.
client_click() { xdotool mousemove $((left + 4 + $1)) $((top + 30 + $2)) click 1; }
capture() { import -window "$window" "$work/$1.png"; }
# Pixels of two captures that differ by more than a trace.
differing() { compare -metric AE -fuzz 10% "$work/$1.png" "$work/$2.png" null: 2>&1 >/dev/null | cut -d' ' -f1 || true; }

step "alive: the waiting window is drawn again when uncovered"
rm -f "$trigger"
connect_and_wait
capture waiting
# A window of one colour over the whole of it, as long as the capture takes.
xmessage -geometry "432x458+$left+$top" -bg magenta -fg magenta -bw 0 -center ' ' 2>/dev/null &
cover_pid=$!
pids+=($cover_pid)
cover_shown() { xdotool search --onlyvisible --class Xmessage; }
wait_for cover_shown || fail "the covering window did not appear"
sleep 0.5
capture covered
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
sleep 1
capture uncovered
# Of 432 x 458 pixels, the cover changes nearly all; a caret or focus frame
# a few hundred at most.
covered=$(differing waiting covered) uncovered=$(differing waiting uncovered)
echo "pixels changed: covered $covered, uncovered $uncovered"
[ "$covered" -gt 100000 ] || fail "the cover did not show over the window: $covered pixels changed"
[ "$uncovered" -lt 2000 ] || fail "the window was not drawn again: $uncovered pixels differ"

step "alive: the busy pointer over the waiting window"
xdotool mousemove $((left + 24)) $((top + 330))
sleep 0.3
[ "$(pointer_shape)" != "$arrow" ] || fail "the pointer is the arrow"

step "alive: input during the wait reaches nothing"
# Into the SMTP address box: a key that edits, and a character.
client_click 124 28
xdotool key --delay 30 Home Delete z
client_click 212 408          # 发送, which would report that no connection is open
sleep 1
box_open && fail "the click on 发送 was acted on during the wait"

step "alive: the connect succeeds once the server greets"
touch "$trigger"
wait_for box_open || fail "no report after the greeting"
grep -qE '^(EHLO|HELO) ' "$server_log" || fail "no EHLO or HELO after the greeting: $(cat "$server_log")"
[ "$(box_count)" -eq 1 ] || fail "more than one report"
answer_report
client_click 20 300  # the bare face, for the keyboard
sleep 0.3
[ "$(pointer_shape)" = "$arrow" ] || fail "the busy pointer stayed after the connect"
xdotool key Escape
wait_for program_gone || fail "the window did not close"
wait "$program_pid" || fail "exit code $?"
settings_kept || fail "settings file: $(iconv -f GBK -t UTF-8 "$settings")"

for input in "click 1 key Return key space" "key space click 1 key Return"; do
  step "input while a send waits for its end of data: $input"
  rm -f "$release"
  write_settings
  mails=$(logged "MAIL FROM") ends=$(logged "end of data")
  start_program "$program"
  wait_for main_window || fail "no 432 x 458 window appeared"
  window=$(main_window)
  left=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^X=//p')
  top=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^Y=//p')
  client_click 392 28  # 登陆
  wait_for box_open || fail "no report of the connect"
  answer_report
  client_click 200 372  # 编辑框_收件邮箱
  xdotool type --delay 50 to@example.org
  client_click 212 408  # 发送, which keeps the focus
  wait_for more_logged "end of data" "$ends" || fail "the mail did not reach its end of data"
  # The input and the answer come while the program gets no time, as on a
  # busy machine.
  exe_pid=$(xdotool getwindowpid "$window")
  kill -STOP "$exe_pid"
  xdotool $input
  touch "$release"
  sleep 0.2
  kill -CONT "$exe_pid"
  wait_for box_open || fail "no report of the send"
  sleep 0.5
  [ "$(box_count)" -eq 1 ] || fail "the report did not stay until answered: $(box_count) boxes"
  answer_report
  sleep 0.5
  no_box || fail "another report came"
  client_click 20 300  # the bare face, for the keyboard
  xdotool key Escape
  wait_for program_gone || fail "the window did not close"
  wait "$program_pid" || fail "exit code $?"
  [ "$(logged "MAIL FROM")" -eq $((mails + 1)) ] || fail "$(( $(logged "MAIL FROM") - mails )) mails sent"
done

# Each way to close the window while it waits: a key, or a click on the
# title bar's close button (its right end, with the border of 4 pixels).
rm -f "$trigger"
for close in "key Escape" "key alt+F4" "close-button"; do
  step "closed during the wait: $close"
  connect_and_wait
  # Read at start-up; written again as the window closes.
  rm -f "$settings"
  start=$(date +%s%N)
  if [ "$close" = close-button ]; then
    xdotool mousemove $((left + 432 - 4 - 9)) $((top + 4 + 9)) click 1
  else
    xdotool $close
  fi
  # No report may open on the way out: none is seen while the program ends.
  for _ in $(seq 100); do
    box_open && fail "a report opened after the close"
    program_gone && break
    sleep 0.05
  done
  program_gone || fail "the program still runs 5 s after the close"
  echo "ended in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  wait "$program_pid" || fail "exit code $?"
  settings_kept || fail "settings file not written as it was read"
done
echo "PASS"
