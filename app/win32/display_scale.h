#pragma once
#include <windows.h>

#include <memory>
#include <type_traits>

// The window's DPI and what follows from it. The design's pixels are those of
// 96 DPI; at any other DPI every position and size is scaled by DPI / 96.
// The per-monitor functions of Windows 10 are looked up at run time, so the
// program still starts on older Windows, where the system's DPI serves.
namespace display_scale {

inline constexpr UINT kDesignDpi = 96;

// pixels at 96 DPI as pixels at dpi, rounded to the nearest.
int Scaled(int designPixels, UINT dpi);

// The DPI of the monitor the window is on; the system's DPI where Windows
// has no per-monitor DPI.
UINT WindowDpi(HWND window);

// A system metric (GetSystemMetrics) as it is at dpi.
int Metric(int index, UINT dpi);

// The outer size at dpi of a window of style whose outer size at 96 DPI is
// designOuter: its client area at 96 DPI scaled, with the frame and title bar
// of dpi around it.
SIZE OuterSize(SIZE designOuter, DWORD style, UINT dpi);

struct FontDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The system's font for dialogs and controls (the message font of the
// non-client metrics) at dpi; the stock GUI font when there is none.
Font MessageFont(UINT dpi);

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The icon resource id, in the size of the system metric sizeMetric
// (SM_CXICON or SM_CXSMICON) at dpi.
Icon LoadIconForDpi(HINSTANCE instance, int id, int sizeMetric, UINT dpi);

}  // namespace display_scale
