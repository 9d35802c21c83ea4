#!/usr/bin/env bash
# The window at 96, 120 and 144 DPI (100, 125 and 150 %) under Wine, the
# prefix's DPI set as Windows' display settings set it:
#   gui_scale.sh WINE_RUN STATE_DIR mailsender.exe window_probe.exe ICON.ico OUTPUT_DIR DPI_CHANGE_TEST.exe
# At each DPI the outer size is the design's times DPI / 96 (exactly 432 x 458
# at 96) and the client size that at 96 DPI times the same, every control is
# where the design puts it times the same, the window's big and small icons
# are the program's in the sizes of the DPI, and the font's lines grow with
# the DPI. A picture of the window at each DPI goes to OUTPUT_DIR. Last, the
# window's move to monitors of other scales, on the same display.
set -euo pipefail
wine_run=$1 state=$2 program=$3 probe=$4 icon=$5 output=$6 dpi_change_test=$7

source "$(dirname "$0")/gui_common.sh"
mkdir -p "$output"

# Wine reads the DPI from both keys; the server keeps the registry until it
# has written it out and stopped. The message font is made larger than the
# stock GUI font (a LOGFONTW: Tahoma, 15 px at 96 DPI), so that the window's
# lines tell which of the two its controls use.
message_font=$(/usr/bin/python3 -c 'import struct
font = struct.pack("<5l8B", -15, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0) + "Tahoma".encode("utf-16-le").ljust(64, b"\0")
print(",".join("%02x" % b for b in font))')
set_dpi() {
  printf 'REGEDIT4\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\n"LogPixels"=dword:%08x\n[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\n"MessageFont"=hex:%s\n' \
    "$1" "$1" "$message_font" >"$work/dpi.reg"
  "$wine_run" "$state" regedit /S "$work/dpi.reg" >/dev/null 2>&1
  WINEPREFIX="$state/prefix" wineserver -w
}
probe() { "$wine_run" "$state" "$probe" "$@" 2>/dev/null | tr -d '\r'; }

declare -A lines
for dpi in 96 120 144; do
  step "$dpi DPI"
  set_dpi "$dpi"
  start_program "$program"
  report=$(probe layout "$dpi") || fail "at $dpi DPI: $report"
  echo "$report"
  read -r _ outer _ client _ line <<<"$report"
  if [ "$dpi" = 96 ]; then
    [ "$outer" = 432x458 ] || fail "at 96 DPI the window is $outer, not 432x458"
    client96=$client
  fi
  # Within 2 px of the client area at 96 DPI times the scale.
  awk -v c="$client" -v c96="$client96" -v dpi="$dpi" 'BEGIN {
    split(c, a, "x"); split(c96, b, "x")
    for (i = 1; i <= 2; i++) { d = a[i] - b[i] * dpi / 96; if (d > 2 || d < -2) exit 1 }
  }' || fail "at $dpi DPI the client area is $client, not $client96 times $dpi / 96"
  lines[$dpi]=$line
  # The picture of the program's window of that size.
  shown() { xdotool search --onlyvisible --class 'mailsender.exe' | while read -r id; do
    [ "$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')" = "$outer" ] && echo "$id"
  done | head -n1 | grep .; }
  wait_for shown || fail "no $outer window on the display"
  sleep 0.5  # painted
  id=$(shown)
  import -window "$id" "$output/window-$dpi.png"
  xprop -id "$id" -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON >"$work/icons"
  /usr/bin/python3 "$(dirname "$0")/window_icons.py" "$work/icons" "$icon" \
    $((32 * dpi / 96)) $((16 * dpi / 96)) || fail "the window's icons at $dpi DPI"
  echo "picture: $(identify -format '%wx%h' "$output/window-$dpi.png") in $output/window-$dpi.png"
  probe close >/dev/null || fail "the window did not take the close"
  program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }
  wait_for program_gone || fail "the window did not close at $dpi DPI"
done
[ "${lines[96]}" -lt "${lines[120]}" ] && [ "${lines[120]}" -lt "${lines[144]}" ] ||
  fail "the font does not grow with the DPI: lines of ${lines[96]}, ${lines[120]}, ${lines[144]} px"

step "moved to monitors of other scales"
"$wine_run" "$state" "$dpi_change_test" 2>&1 | tr -d '\r' || fail "the window is not laid out anew"
echo "PASS"
