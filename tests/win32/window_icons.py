#!/usr/bin/python3
"""Checks a window's icons as the desktop sees them (_NET_WM_ICON) against
the program's icon file: window_icons.py XPROP_OUTPUT ICON.ico SIZE...
Each SIZE must be among the window's icons, its pixels those of the image of
that size in the icon file (within rounding)."""
import pathlib
import re
import subprocess
import sys
import tempfile

xprop_output, icon_file, *sizes = sys.argv[1:]
numbers = [int(n) for n in re.findall(r"\d+", pathlib.Path(xprop_output).read_text().split(")", 1)[1])]
shown = {}
i = 0
while i + 2 <= len(numbers):
    width, height = numbers[i], numbers[i + 1]
    shown[width] = numbers[i + 2:i + 2 + width * height]
    i += 2 + width * height
print("window icons:", " ".join(f"{s}x{s}" for s in sorted(shown)))

with tempfile.TemporaryDirectory() as folder:
    subprocess.run(["icotool", "-x", "-o", folder, icon_file], check=True)
    images = {}
    for png in pathlib.Path(folder).glob("*.png"):
        size = int(re.search(r"_(\d+)x\d+x\d+\.png$", png.name).group(1))
        images[size] = subprocess.run(["convert", str(png), "rgba:-"], check=True,
                                      capture_output=True).stdout

bad = []
for size in map(int, sizes):
    if size not in shown:
        bad.append(f"no {size}x{size} icon")
        continue
    worst = 0
    for k, argb in enumerate(shown[size]):
        r, g, b, a = images[size][4 * k:4 * k + 4]
        got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255)
        # Colour counts only where the pixel is not fully transparent.
        want = (r, g, b, a) if a else got[:3] + (0,)
        worst = max(worst, *(abs(x - y) for x, y in zip(got, want)))
    if worst > 3:
        bad.append(f"the {size}x{size} icon is not the program's (a channel off by {worst})")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
