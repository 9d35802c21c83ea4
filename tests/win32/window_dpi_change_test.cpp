// The window moved to monitors of other scales, as Windows tells it with
// WM_DPICHANGED: laid out anew at the new DPI in the rectangle suggested,
// with the message font and icons of that DPI, the old font released. Run by
// gui_scale.sh on its display.
#include <windows.h>

#include <gtest/gtest.h>

#include "win32/main_window.h"
#include "window_design.h"

namespace {

// Converts 96-DPI design pixels to dpi, rounding through MulDiv; 432 at 144 DPI gives 648.
int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

LONG MessageFontHeight(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // The control fonts must match this logical lfHeight exactly, compared as stored rather than as
  // a line height in pixels.
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  return metrics.lfMessageFont.lfHeight;
}

// Returns 0 for a null icon or a failed GetIconInfo. The bitmaps GetIconInfo hands back belong to
// the caller, so both are deleted here.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

TEST(WindowDpiChange, LaysTheWindowOutAnewAtTheNewDpi) {
  MainWindow window({});
  ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr)));
  window.Start();
  // The last pass goes back to 96, so each pass's old font comes from the DPI of the pass before.
  for (const UINT dpi : {144u, 120u, 96u}) {
    SCOPED_TRACE(dpi);
    // Taken before the message, so GetObjectType can later show whether the window deleted it.
    const auto oldFont = reinterpret_cast<HFONT>(
        SendMessageW(window.ControlHandle(app::Control::按钮1), WM_GETFONT, 0, 0));
    // The left edge moves with dpi so each rectangle differs from the last. At 120 DPI, 458 scales
    // to 573, since MulDiv rounds 572.5 up.
    RECT suggested{100 + static_cast<LONG>(dpi), 50, 100 + static_cast<LONG>(dpi) + Scaled(432, dpi),
                   50 + Scaled(458, dpi)};
    // SendMessageW returns only after the window has handled the message, so the relayout is done
    // before the checks.
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    RECT place;
    GetWindowRect(window.Handle(), &place);
    EXPECT_TRUE(EqualRect(&place, &suggested));
    for (const app::ControlDesign& design : app::kControlDesigns) {
      HWND control = window.ControlHandle(design.control);
      GetWindowRect(control, &place);
      MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&place), 2);
      // Each edge is scaled on its own and must match exactly, with no tolerance.
      const RECT expected{Scaled(design.left, dpi), Scaled(design.top, dpi),
                          Scaled(design.left, dpi) + Scaled(design.width, dpi),
                          Scaled(design.top, dpi) + Scaled(design.height, dpi)};
      EXPECT_TRUE(EqualRect(&place, &expected)) << static_cast<int>(design.control);
      LOGFONTW font{};
      GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
      EXPECT_EQ(font.lfHeight, MessageFontHeight(dpi)) << static_cast<int>(design.control);
    }
    EXPECT_EQ(GetObjectType(oldFont), 0u) << "the font of the old DPI is still held";
    EXPECT_EQ(IconWidth(reinterpret_cast<HICON>(SendMessageW(window.Handle(), WM_GETICON, ICON_BIG, 0))),
              GetSystemMetricsForDpi(SM_CXICON, dpi));
    EXPECT_EQ(IconWidth(reinterpret_cast<HICON>(SendMessageW(window.Handle(), WM_GETICON, ICON_SMALL, 0))),
              GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  }
}

}  // namespace
