#!/usr/bin/env bash
# Drives the Windows program under Wine on a virtual X display, as a user at
# the keyboard would, against a real SMTP server on loopback:
#   gui_smoke.sh WINE_RUN STATE_DIR mailsender.exe SERVER_SCRIPT
# First run without a settings file: the four connection boxes come up empty;
# the values are typed along the Tab order, so a wrong order puts them into the
# wrong boxes and the mail checked at the end is wrong or missing. Send before
# connect, connect and send each show a box titled "信息："; the server offers
# no STARTTLS, so the connect first asks before a login in clear, where Enter
# answers No (nothing is sent) and Y answers Yes; the mail carries
# the emoji and Korean typed into it, which GBK lacks; Esc in the multi-line
# body closes the window, which saves the settings file, hidden.
set -euo pipefail
wine_run=$1 state=$2 program=$3 server_script=$4

source "$(dirname "$0")/gui_common.sh"

# xdotool types a character that the keyboard map lacks by binding it to a
# spare key for that one keystroke; a busy program can read the keystroke
# after the binding is gone and lose the character. So every character the
# test types gets a key of its own, before the program starts: Wine reads
# the keyboard map when it starts.
map_keys() {
  local code=200 keysym
  for keysym in $(/usr/bin/python3 -c 'import sys; print(" ".join("U%04X" % ord(c) for c in sorted(set(sys.argv[1])) if ord(c) > 127))' "$1"); do
    # Xvfb resets when its last client leaves and refuses connections
    # until it is done: under load xmodmap can arrive in between.
    wait_for xmodmap -e "keycode $code = $keysym" || fail "xmodmap cannot reach the display"
    code=$((code + 1))
  done
  sleep 0.5
}
map_keys "冒烟测试第一行李四🎂한국어생일"

step "an SMTP server on 127.0.0.1"
mkdir "$work/mail"
start_server /usr/bin/python3 "$server_script" --folder "$work/mail" --user alice@example.com --password 'pa55 word'

step "the window appears"
# Wine's oleacc traces the accessible names it is asked to annotate.
WINEDEBUG=-all,fixme+oleacc,trace+msgbox start_program "$program"
wait_for main_window || fail "no 432 x 458 window appeared"
window=$(main_window)
[ -z "$(xdotool getwindowname "$window")" ] || fail "the title is not empty"
position=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
[ "$position" = "$(( (1024 - 432) / 2 )),$(( (768 - 458) / 2 ))" ] || fail "not centred: $position"

# A text as Wine's traces write it: non-ASCII characters as \xxxx.
traced() { /usr/bin/python3 -c 'import sys; print("".join(c if ord(c) < 128 else "\\%04x" % ord(c) for c in sys.argv[1]))' "$1"; }

step "each edit box named for screen readers by its label"
# Wine does not implement the annotation service: it keeps no name, but its
# trace shows each one the program gives as PROPID_ACC_NAME ({608d3df8-…}).
for name in SMTP地址 端口 账号 密码 标题 内容 收件箱; do
  grep -F "SetHwndPropStr" "$work/program.log" |
    grep -qF "{608d3df8-8128-4aa7-a428-f55e49267291} L\"$(traced "$name")\")" || fail "no accessible name $name"
done

geometry() { xdotool getwindowgeometry --shell "$window" | sed -n "s/^$1=//p"; }
left=$(geometry X) top=$(geometry Y)
# Activates the window with a click on its bare face, left of the body box,
# which gives the focus back to the control that had it. Under Xvfb there is
# no window manager to hand the keyboard back when a box closes.
activate() { xdotool mousemove $((left + 20)) $((top + 300)) click 1; sleep 0.3; }
keys() { xdotool key --delay 30 "$@"; }
# A busy Wine was seen to drop keystrokes that came close together; a tenth
# of a second between them costs the test about two seconds in all.
type_text() { xdotool type --delay 100 "$1"; }

box_count() { xdotool search --onlyvisible --name '^信息：$' 2>/dev/null | wc -l; }
box_open() { [ "$(box_count)" -ge 1 ]; }
box_closed() { [ "$(box_count)" -eq 0 ]; }
# Waits for a box titled 信息：, presses the key $1 in it and waits until
# that box has closed; $2 says what the box follows.
answer_box() {
  wait_for box_open || fail "no box titled 信息： after $2"
  local box
  box=$(xdotool search --onlyvisible --name '^信息：$' | head -n1)
  xdotool windowfocus "$box" 2>/dev/null || true
  sleep 0.2
  keys "$1"
  box_gone() { ! xdotool search --onlyvisible --name '^信息：$' | grep -qx "$box"; }
  wait_for box_gone || fail "the box after $2 did not close with $1"
}
# A report box: its OK button answers Enter.
dismiss_box() {
  answer_box Return "$1"
  wait_for box_closed || fail "a box stayed open after $1"
  activate
}

activate
step "typing along the Tab order"
type_text "127.0.0.1";         keys Tab  # 编辑框_SMTP地址
type_text "pa55 word";         keys Tab  # 编辑框_发信密码
type_text "alice@example.com"; keys Tab  # 编辑框_发信账号
type_text "$port";             keys Tab  # 编辑框_smtp端口
# Emoji and Korean, which GBK lacks, whatever the system's code page.
type_text "冒烟测试 smoke 🎂";    keys Tab  # 编辑框_标题
type_text "第一行"; keys Return; type_text "second line 생일"; keys Tab  # 编辑框_内容
type_text "李四 한국어 <bob@example.com>"; keys Tab  # 编辑框_收件邮箱

step "send before connect: a box"
keys space  # 按钮1
dismiss_box "send before connect"
[ ! -e "$work/mail/auth.txt" ] || fail "the send button connected"

step "connect: the question, Enter answers No, nothing sent"
keys Tab space  # 按钮_登陆邮箱
answer_box Return "the connect (the question)"
dismiss_box "connect refused"
[ ! -e "$work/mail/auth.txt" ] || fail "a login went out after No"

step "connect again: Y answers Yes, a box, and the connection boxes locked"
keys space  # 按钮_登陆邮箱 has the focus still
answer_box y "the connect (the question)"
dismiss_box "connect"
grep -qx LOGIN "$work/mail/auth.txt" || fail "no AUTH LOGIN at the server"
# The boxes' texts in order, as Wine traces them (the long question cut).
boxes=$(grep -a 'trace:msgbox:MSGBOX_OnInit' "$work/program.log" | sed 's/^.*MSGBOX_OnInit L"//' | cut -c1-60)
question=$(traced "服务器“127.0.0.1”不提供加密连接（STARTTLS）。"'\n\n'"继续连接，密码将不加密地发出" | cut -c1-60)
expected=$(printf '%s\n' "$(traced 请先连接邮箱)\"" "$question" "$(traced '连接失败 请检查！')\"" "$question" \
  "$(traced 连接成功可以开始发送邮件)\"" | cut -c1-60)
[ "$boxes" = "$expected" ] || fail "the boxes were: $boxes"

step "send: Tab skips the locked controls, a box"
# From 编辑框_标题 the cycle is 编辑框_内容, 编辑框_收件邮箱, 按钮1 and back:
# seven steps end on 按钮1.
keys Tab Tab Tab Tab Tab Tab Tab space
dismiss_box "send"
[ -e "$work/mail/1.eml" ] || fail "the server received no message"

step "Esc in the body closes the window"
keys shift+Tab shift+Tab Escape  # 编辑框_收件邮箱, 编辑框_内容
program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_for program_gone || fail "the window did not close"
wait "$program_pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"

step "the mail as the server received it"
/usr/bin/python3 - "$work/mail" <<'PYTHON' || fail "the mail is not what was typed"
import email, email.header, json, sys
folder = sys.argv[1]
with open(folder + "/1.eml", "rb") as f:
    message = email.message_from_binary_file(f)
with open(folder + "/1.json", encoding="utf-8") as f:
    envelope = json.load(f)
def header(name):
    return str(email.header.make_header(email.header.decode_header(message[name])))
checks = [
    (envelope["mail_from"], "alice@example.com"),
    (envelope["rcpt_tos"], ["bob@example.com"]),
    (header("Subject"), "冒烟测试 smoke 🎂"),
    (header("To"), "李四 한국어 <bob@example.com>"),
    (message.get_payload(decode=True).decode(message.get_content_charset()),
     "第一行\r\nsecond line 생일"),
]
bad = [(got, want) for got, want in checks if got != want]
for got, want in bad:
    print("got", repr(got), "want", repr(want))
sys.exit(1 if bad else 0)
PYTHON

step "the settings file, written and hidden"
[ -e "$settings" ] || fail "no settings file on the desktop"
expected=$(printf '[邮箱配置]\nSMTP地址=127.0.0.1\nSMTP端口=%s\n账号=alice@example.com\n密码=pa55 word' "$port")
actual=$(iconv -f GBK -t UTF-8 "$settings" | tr -d '\r')
[ "$actual" = "$expected" ] || fail "settings file: $actual"
attributes=$("$wine_run" "$state" cmd /c attrib '%USERPROFILE%\Desktop\*.ini' 2>/dev/null | tr -d '\r')
# The letters before the path; Wine shows the archive attribute on every file.
flags=${attributes%%[A-Z]:\\*}
[[ $flags == *H* && $flags != *R* && $flags != *S* ]] || fail "not hidden alone: $attributes"
echo "PASS"
