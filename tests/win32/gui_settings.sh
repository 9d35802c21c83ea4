#!/usr/bin/env bash
# The settings file of the Windows program whatever the system's ANSI code
# page: 936 and 1252 from the locale of Wine's processes, 65001 from the
# activeCodePage of a build whose manifest asks for UTF-8:
#   gui_settings.sh WINE_RUN STATE_DIR mailsender.exe mailsender_utf8.exe window_probe.exe SAMPLE.ini
# At each, the four connection boxes are filled and the window closed: the
# file on the desktop is SAMPLE.ini byte for byte (GBK, and GB18030 for a🎂b),
# which the Linux program writes and reads too (settings_file_test). Then
# SAMPLE.ini is put in its place, the window opened again, and the boxes hold
# what was typed; the close writes the same bytes again.
set -euo pipefail
wine_run=$1 state=$2 program=$3 utf8_program=$4 probe=$5 sample=$6

source "$(dirname "$0")/gui_common.sh"

# The sample's four values, in the order of the boxes, as UTF-8 in hex.
mapfile -t values < <(/usr/bin/python3 -c '
import sys
lines = open(sys.argv[1], "rb").read().decode("gb18030").split("\r\n")
print("\n".join(line.split("=", 1)[1].encode().hex() for line in lines if "=" in line))' "$sample")
[ "${#values[@]}" -eq 4 ] || fail "the sample does not hold four values"

probe() { "$wine_run" "$state" "$probe" "$@" 2>/dev/null | tr -d '\r'; }
program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }
close_program() {
  probe close >/dev/null || fail "the window did not take the close"
  wait_for program_gone || fail "the window did not close"
}
same_as_sample() {
  cmp -s "$settings" "$sample" && return 0
  echo "the file:"; od -An -tx1 "$settings" || true
  echo "the sample:"; od -An -tx1 "$sample"
  return 1
}

for row in "936 zh_CN.UTF-8 $program" "1252 en_US.UTF-8 $program" "65001 zh_CN.UTF-8 $utf8_program"; do
  read -r code_page locale exe <<<"$row"
  export MAILSENDER_WINE_LOCALE=$locale
  # Every process of the prefix in the locale.
  WINEPREFIX="$state/prefix" wineserver -k 2>/dev/null || true
  # The locale gives the code page the row is about; the manifest gives 65001.
  if [ "$exe" = "$program" ]; then
    [ "$(probe code-page)" = "$code_page" ] || fail "$locale does not give code page $code_page"
  fi

  step "code page $code_page: the boxes filled, the window closed"
  rm -f "$settings"
  start_program "$exe"
  probe fill "${values[@]}" || fail "no window at code page $code_page"
  close_program
  same_as_sample || fail "at code page $code_page the file is not the sample's bytes"

  step "code page $code_page: the sample read back"
  cp "$sample" "$settings"
  start_program "$exe"
  mapfile -t shown < <(probe read)
  [ "${shown[*]}" = "${values[*]}" ] || fail "at code page $code_page the boxes hold ${shown[*]}"
  close_program
  same_as_sample || fail "at code page $code_page the second close changed the file"
  echo "code page $code_page: file and boxes as the sample"
done
echo "PASS"
