#!/usr/bin/env bash
# Builds the Windows program's icon from mailsender.svg: one image for each
# size Windows shows at the display scales of 100 % to 200 % and in Explorer,
# the 256-pixel one stored as PNG, as Windows expects:
#   windows_icon.sh SVG OUTPUT.ico
# Needs rsvg-convert (Debian: librsvg2-bin) and icotool (Debian: icoutils).
set -eu
svg=$1 output=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=()
for size in 16 20 24 32 40 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
  if [ "$size" = 256 ]; then images+=(-r "$work/$size.png"); else images+=("$work/$size.png"); fi
done
icotool -c -o "$output" "${images[@]}"
