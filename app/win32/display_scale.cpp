/*
 * Scales pixels designed at kDesignDpi to a window's DPI. It prefers the per-DPI functions of
 * user32, looked up once when the program loads, and falls back to the system DPI where they are
 * missing. Scaled is the common rule, and Metric, OuterSize, MessageFont and LoadIconForDpi build
 * on it or on the per-DPI calls for metrics, window size, font and icons.
 */
#include "display_scale.h"

namespace display_scale {
namespace {

// A function of user32 that older Windows lacks, or nullptr.
template <typename Function>
Function User32Function(const char* name) {
  const FARPROC address = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using SystemParametersInfoForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// Each pointer is null where user32 lacks the function, and every caller tests it before the call.
const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
const auto getSystemMetricsForDpi =
    User32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
const auto systemParametersInfoForDpi =
    User32Function<SystemParametersInfoForDpiFunction>("SystemParametersInfoForDpi");
const auto adjustWindowRectExForDpi =
    User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");

// The DPI the whole desktop has for a process that is aware of it.
UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // A failed query yields the design DPI, so scaling then leaves pixels as designed.
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

}  // namespace

int Scaled(int designPixels, UINT dpi) {
  // MulDiv rounds to the nearest pixel: at one and a half times the design DPI, 10 design pixels
  // become 15.
  return MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

UINT WindowDpi(HWND window) {
  const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  // A zero from GetDpiForWindow, or its absence, falls back to the DPI of the whole desktop.
  return dpi != 0 ? dpi : SystemDpi();
}

int Metric(int index, UINT dpi) {
  if (getSystemMetricsForDpi != nullptr) return getSystemMetricsForDpi(index, dpi);
  // The plain metric is given at the system DPI, so it is rescaled from that DPI to dpi.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

SIZE OuterSize(SIZE designOuter, DWORD style, UINT dpi) {
  // Without the frame of another DPI there is one DPI only, the system's,
  // whose frame grows with it.
  if (adjustWindowRectExForDpi == nullptr)
    return {Scaled(designOuter.cx, dpi), Scaled(designOuter.cy, dpi)};
  RECT designFrame{}, frame{};
  adjustWindowRectExForDpi(&designFrame, style, FALSE, 0, kDesignDpi);
  adjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  const auto width = [](const RECT& r) { return static_cast<int>(r.right - r.left); };
  const auto height = [](const RECT& r) { return static_cast<int>(r.bottom - r.top); };
  // Only the client part scales, and the frame is taken whole at the target DPI. A design width of
  // 300 with a 16-pixel design frame, at twice the design DPI with a 20-pixel frame, gives (300 -
  // 16) * 2 + 20 = 588.
  return {Scaled(designOuter.cx - width(designFrame), dpi) + width(frame),
          Scaled(designOuter.cy - height(designFrame), dpi) + height(frame)};
}

Font MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  bool found = false;
  if (systemParametersInfoForDpi != nullptr) {
    found = systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // Given at the system's DPI.
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                            static_cast<int>(SystemDpi()));
    found = true;
  }
  HFONT font = found ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
  // Unreadable metrics or a font that cannot be made fall back to the stock GUI font, unscaled.
  if (font == nullptr) {
    LOGFONTW stock{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock);
    font = CreateFontIndirectW(&stock);
  }
  return Font(font);
}

Icon LoadIconForDpi(HINSTANCE instance, int id, int sizeMetric, UINT dpi) {
  // The icon is square, with both sides taken from one size metric at dpi.
  const int size = Metric(sizeMetric, dpi);
  return Icon(static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

}  // namespace display_scale
