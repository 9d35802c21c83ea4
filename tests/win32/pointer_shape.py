"""Prints a digest of the mouse pointer's shape on $DISPLAY, read through the
X Fixes extension: equal digests, the same shape."""
import ctypes
import hashlib
import sys


class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    fixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    fixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    image = fixes.XFixesGetCursorImage(display)
    if not image:
        sys.exit("no pointer image")
    shape = image.contents
    digest = hashlib.sha1(bytes(f"{shape.width}x{shape.height}+{shape.xhot}+{shape.yhot}", "ascii"))
    for i in range(shape.width * shape.height):
        digest.update(shape.pixels[i].to_bytes(8, "little"))
    print(digest.hexdigest())
    x11.XFree(image)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
