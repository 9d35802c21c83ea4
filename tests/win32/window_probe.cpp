// Looks at the running program's main window from outside, as a test
// driver: its size and its controls' places at the window's DPI, the line
// height of its font (the system's message font at that DPI), and the texts of the four connection boxes.
//   window_probe layout DPI     checks the outer size and the controls'
//                               places at DPI; prints the sizes
//   window_probe fill HEX...    sets the four connection boxes (UTF-8 in hex)
//   window_probe read           prints the four connection boxes (UTF-8 in hex)
//   window_probe close          closes the window as its close button does
//   window_probe code-page      prints the ANSI code page of programs here
// Exit code 0 when the window was found and every check held.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "window_design.h"

namespace {

using app::Control;

constexpr int kFirstControlId = 1000;  // the program's: the design index added
constexpr Control kConnectionBoxes[] = {Control::编辑框_SMTP地址, Control::编辑框_smtp端口,
                                        Control::编辑框_发信账号, Control::编辑框_发信密码};

// The main window once it is shown, waiting up to 30 s for it.
HWND FindMainWindow() {
  for (int i = 0; i < 300; ++i) {
    HWND window = FindWindowW(L"MailSenderMainWindow", nullptr);
    if (window != nullptr && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

HWND ControlOf(HWND window, Control control) {
  return GetDlgItem(window, kFirstControlId + static_cast<int>(control));
}

int Scaled(int pixels, int dpi) { return MulDiv(pixels, dpi, 96); }

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    bytes += static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
  return bytes;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

std::string Hex(const std::wstring& wide) {
  std::string utf8(wide.size() * 4, '\0');
  utf8.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                           utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
  std::string hex;
  char digits[3];
  for (const unsigned char c : utf8) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

// The height of a line of the body box's font: where its second line starts.
int LineHeight(HWND window) {
  HWND body = ControlOf(window, Control::编辑框_内容);
  SendMessageW(body, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"a\r\nb"));
  const LRESULT first = SendMessageW(body, EM_POSFROMCHAR, 0, 0);
  const LRESULT second = SendMessageW(body, EM_POSFROMCHAR, 3, 0);
  SendMessageW(body, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  return static_cast<short>(HIWORD(second)) - static_cast<short>(HIWORD(first));
}

// The height of a line of the system's message font at dpi.
int MessageFontHeight(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
    return -1;
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW text{};
  GetTextMetricsW(screen, &text);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  DeleteObject(font);
  return text.tmHeight;
}

bool Near(int actual, int expected) { return std::abs(actual - expected) <= 2; }

int Layout(HWND window, int dpi) {
  bool ok = true;
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  const int line = LineHeight(window);
  std::printf("outer %dx%d client %ldx%ld line %d\n", width, height, client.right, client.bottom, line);
  if (line != MessageFontHeight(dpi)) {
    std::printf("the lines are not those of the message font at %d DPI (%d px)\n", dpi, MessageFontHeight(dpi));
    ok = false;
  }
  // Within 2 px of the design's times the scale, give or take what the
  // system's frame at dpi differs from its frame at 96 DPI times the scale
  // (Wine scales the title bar, not the borders).
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  RECT frame96{}, frame{};
  AdjustWindowRectExForDpi(&frame96, style, FALSE, 0, 96);
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, static_cast<UINT>(dpi));
  const int slackX = std::abs(Scaled(frame96.right - frame96.left, dpi) - (frame.right - frame.left));
  const int slackY = std::abs(Scaled(frame96.bottom - frame96.top, dpi) - (frame.bottom - frame.top));
  if (std::abs(width - Scaled(app::kWindowWidth, dpi)) > 2 + slackX ||
      std::abs(height - Scaled(app::kWindowHeight, dpi)) > 2 + slackY) {
    std::printf("outer size is not %dx%d\n", Scaled(app::kWindowWidth, dpi), Scaled(app::kWindowHeight, dpi));
    ok = false;
  }
  for (const app::ControlDesign& design : app::kControlDesigns) {
    RECT place;
    GetWindowRect(ControlOf(window, design.control), &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    const RECT expected{Scaled(design.left, dpi), Scaled(design.top, dpi),
                        Scaled(design.left + design.width, dpi), Scaled(design.top + design.height, dpi)};
    if (!Near(place.left, expected.left) || !Near(place.top, expected.top) ||
        !Near(place.right, expected.right) || !Near(place.bottom, expected.bottom)) {
      std::printf("control %d at %ld,%ld-%ld,%ld, not %ld,%ld-%ld,%ld\n", static_cast<int>(design.control),
                  place.left, place.top, place.right, place.bottom, expected.left, expected.top,
                  expected.right, expected.bottom);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "code-page" && argc == 2) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  HWND window = FindMainWindow();
  if (window == nullptr) {
    std::printf("no main window\n");
    return 1;
  }
  if (command == "layout" && argc == 3) return Layout(window, std::atoi(argv[2]));
  if (command == "fill" && argc == 6) {
    for (int i = 0; i < 4; ++i) {
      const std::wstring text = Wide(FromHex(argv[2 + i]));
      SendMessageW(ControlOf(window, kConnectionBoxes[i]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return 0;
  }
  if (command == "read" && argc == 2) {
    for (const Control box : kConnectionBoxes) {
      HWND control = ControlOf(window, box);
      std::wstring text(static_cast<std::size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(
          SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
      std::printf("%s\n", Hex(text).c_str());
    }
    return 0;
  }
  if (command == "close" && argc == 2) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  std::printf("usage: window_probe layout DPI | fill HEX HEX HEX HEX | read | close | code-page\n");
  return 2;
}
