#include "main_window.h"

#include <string>

#include "resource_ids.h"
#include "text_codec.h"
#include "wait_pump.h"
#include "window_design.h"

using app::Control;

namespace {

using app::ControlDesign;
using app::ControlKind;
using app::kControlDesigns;
using app::kWindowHeight;
using app::kWindowWidth;

constexpr int kFirstControlId = 1000;  // clear of IDOK and IDCANCEL
constexpr wchar_t kWindowClass[] = L"MailSenderMainWindow";
constexpr char kDefaultCaption[] = "信息：";
// A fixed frame: caption, system menu and minimise button, no sizing.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

constexpr int Index(Control control) { return static_cast<int>(control); }

// The controls are Unicode windows: texts cross into them as UTF-16,
// converted from and to the program's texts by the program itself, so what a
// box holds does not depend on the system's ANSI code page.
std::wstring WideText(std::string_view utf8) {
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::wstring WideText(const char8_t* utf8) {
  return WideText(std::string_view(reinterpret_cast<const char*>(utf8)));
}

std::wstring WideFromTextValue(std::string_view text) { return WideText(platform::GbkToUtf8(text)); }

// A lone surrogate becomes U+FFFD.
TextValue TextValueFromWide(std::wstring_view wide) {
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(length > 0 ? length : 0, '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return platform::Utf8ToGbk(utf8);
}

struct ClassAndStyle {
  const wchar_t* className;
  DWORD style;
  DWORD extendedStyle;
};

ClassAndStyle StyleOf(ControlKind kind) {
  constexpr DWORD kEdit = WS_TABSTOP | ES_LEFT;
  switch (kind) {
    case ControlKind::kButton:
      return {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, 0};
    case ControlKind::kLabel:
      return {L"STATIC", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0};
    case ControlKind::kLineEdit:
      return {L"EDIT", kEdit | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::kPasswordEdit:
      return {L"EDIT", kEdit | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE};
    case ControlKind::kBodyEdit:
      // Wraps at the right edge and has no scroll bars; Enter breaks the line.
      return {L"EDIT", kEdit | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE};
  }
  return {};
}

// A message box's result: the index of the button that closed it.
int ButtonIndex(int commandId) {
  return commandId >= IDOK && commandId <= IDNO ? commandId - IDOK : 0;
}

bool ModifierDown() {
  return (GetKeyState(VK_CONTROL) | GetKeyState(VK_SHIFT) | GetKeyState(VK_MENU)) & 0x8000;
}

// The user's input to the window and its controls, dropped while a handler
// waits so that nothing reacts to it during an exchange: keys, characters,
// the client area's mouse buttons and moves, the input method's results.
// The title bar's messages pass, and so does Alt+F4, which the window system
// turns into a request to close.
bool IsUserInput(const MSG& message) {
  const UINT id = message.message;
  if (id == WM_SYSKEYDOWN && message.wParam == VK_F4) return false;
  return (id >= WM_KEYFIRST && id <= WM_KEYLAST) || (id >= WM_MOUSEFIRST && id <= WM_MOUSELAST) ||
         (id >= WM_IME_STARTCOMPOSITION && id <= WM_IME_KEYLAST) || id == WM_IME_CHAR ||
         id == WM_IME_KEYDOWN || id == WM_IME_KEYUP;
}

// The window whose clicked handler runs; its waits pump through it.
MainWindow* handlerWindow = nullptr;

}  // namespace

MainWindow::MainWindow(const app::WindowHandlers& handlers) : handlers_(handlers) {}

MainWindow::~MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

bool MainWindow::Create(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &MainWindow::WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAILSENDER));
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;

  instance_ = instance;
  // Window and controls get their places from Layout once the window's DPI
  // is known.
  if (!CreateWindowExW(0, kWindowClass, L"", kWindowStyle, 0, 0, 0, 0, nullptr, nullptr, instance, this))
    return false;

  // Tab follows the order of creation, and the focus order is the design
  // list read from its end: the controls are made from the last to the first.
  for (int i = app::kControlCount - 1; i >= 0; --i) {
    const ControlDesign& design = kControlDesigns[i];
    const ClassAndStyle kind = StyleOf(design.kind);
    HWND control = CreateWindowExW(
        kind.extendedStyle, kind.className, WideText(design.text).c_str(), WS_CHILD | WS_VISIBLE | kind.style,
        0, 0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)),
        instance, nullptr);
    if (control == nullptr) return false;
    controls_[static_cast<std::size_t>(i)] = control;
    if (design.kind == ControlKind::kPasswordEdit) SendMessageW(control, EM_SETPASSWORDCHAR, L'*', 0);
    // No limit of the box's own: as much as the platform holds.
    if (design.kind != ControlKind::kButton && design.kind != ControlKind::kLabel)
      SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
  }
  Layout(display_scale::WindowDpi(window_), nullptr);
  accessibleNames_.Annotate(controls_);
  return true;
}

void MainWindow::Layout(UINT dpi, const RECT* windowRect) {
  using display_scale::Scaled;
  display_scale::Font font = display_scale::MessageFont(dpi);
  for (int i = 0; i < app::kControlCount; ++i) {
    const ControlDesign& design = kControlDesigns[i];
    HWND control = controls_[static_cast<std::size_t>(i)];
    SetWindowPos(control, nullptr, Scaled(design.left, dpi), Scaled(design.top, dpi),
                 Scaled(design.width, dpi), Scaled(design.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  }
  font_ = std::move(font);  // no control uses the old one any more

  display_scale::Icon big = display_scale::LoadIconForDpi(instance_, IDI_MAILSENDER, SM_CXICON, dpi);
  display_scale::Icon small = display_scale::LoadIconForDpi(instance_, IDI_MAILSENDER, SM_CXSMICON, dpi);
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  bigIcon_ = std::move(big);
  smallIcon_ = std::move(small);

  // The outer size scales with the rest; at 96 DPI it is the design's.
  RECT place;
  if (windowRect != nullptr) {
    place = *windowRect;
  } else {
    const SIZE size = display_scale::OuterSize({kWindowWidth, kWindowHeight}, kWindowStyle, dpi);
    place.left = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
    place.top = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
    place.right = place.left + size.cx;
    place.bottom = place.top + size.cy;
  }
  SetWindowPos(window_, nullptr, place.left, place.top, place.right - place.left,
               place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::Start() {
  started_ = true;
  if (handlers_.created != nullptr) handlers_.created(*this);
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  RestoreFocus();  // nothing had the focus yet: the first control of the order
}

int MainWindow::RunMessageLoop() {
  MSG message;
  // Wide messages throughout: typed characters outside the ANSI code page
  // would otherwise be lost before they reach the boxes.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Esc closes from every control, the multi-line body included, which
    // would otherwise take the key for itself.
    if (IsCloseKey(message)) {
      SendMessageW(window_, WM_CLOSE, 0, 0);
      continue;
    }
    if (window_ != nullptr && IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

bool MainWindow::IsCloseKey(const MSG& message) const {
  return message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && !ModifierDown() &&
         window_ != nullptr && (message.hwnd == window_ || IsChild(window_, message.hwnd));
}

HWND MainWindow::ControlHandle(Control control) const {
  return controls_[static_cast<std::size_t>(Index(control))];
}

TextValue MainWindow::GetText(Control editBox) const {
  HWND control = ControlHandle(editBox);
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return TextValueFromWide(text);
}

void MainWindow::SetText(Control editBox, std::string_view text) {
  SetWindowTextW(ControlHandle(editBox), WideFromTextValue(text).c_str());
}

int MainWindow::IsDisabled(Control control) const {
  return IsWindowEnabled(ControlHandle(control)) ? 0 : 1;
}

void MainWindow::SetDisabled(Control control, bool disabled) {
  HWND handle = ControlHandle(control);
  EnableWindow(handle, disabled ? FALSE : TRUE);
  // A disabled control cannot keep the focus: it moves on in the focus order.
  if (disabled && GetFocus() == handle) FocusNext(false);
}

int MainWindow::ShowMessageBox(std::string_view text, unsigned style,
                               std::optional<std::string_view> caption) {
  EndBusy();
  // The user closed the window while the handler waited: no report.
  if (closeRequested_) return 0;
  const std::wstring body = WideFromTextValue(text);
  const std::wstring title = WideFromTextValue(caption.value_or(kDefaultCaption));
  // Task-modal unless system-modal is asked for: no window of the program
  // takes input while the box is open.
  UINT type = style;
  if (!(type & MB_SYSTEMMODAL)) type |= MB_TASKMODAL;
  return ButtonIndex(MessageBoxW(nullptr, body.c_str(), title.c_str(), type));
}

LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const auto source = reinterpret_cast<HWND>(lParam);
        if (source != nullptr && source == ControlHandle(Control::按钮_登陆邮箱))
          RunClickHandler(handlers_.connectClicked);
        else if (source != nullptr && source == ControlHandle(Control::按钮1))
          RunClickHandler(handlers_.sendClicked);
      }
      return 0;
    case WM_NEXTDLGCTL:
      // Sent by the multi-line body for Tab, since the dialog manager lets it
      // have the key: lParam says whether wParam is a control or a direction.
      if (LOWORD(lParam))
        FocusControl(reinterpret_cast<HWND>(wParam));
      else
        FocusNext(wParam != 0);
      return 0;
    case WM_ACTIVATE:
      // Keep the focused control across a message box or a switch to another
      // program, as a dialog does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) lastFocus_ = focus;
      } else if (!HIWORD(wParam)) {
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale: laid out anew at its DPI, in
      // the rectangle that Windows suggests.
      Layout(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SETCURSOR:
      // Over the window and every control: a control asks its parent first.
      if (busy_) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // Closed while a handler runs: its wait ends at once, and the window
      // closes when the handler has returned.
      if (inHandler_) {
        closeRequested_ = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      // The controls still exist and hold their texts here. A window that
      // never started (its creation failed) saves nothing.
      if (started_ && !destroyedEventRaised_) {
        destroyedEventRaised_ = true;
        if (handlers_.willBeDestroyed != nullptr) handlers_.willBeDestroyed(*this);
      }
      accessibleNames_.Clear();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      window_ = nullptr;
      controls_.fill(nullptr);
      lastFocus_ = nullptr;
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::RunClickHandler(app::WindowHandler handler) {
  // A click sent while a handler waits (a screen reader's BM_CLICK arrives
  // inside the pump) is not acted on either.
  if (handler == nullptr || inHandler_) return;
  BeginBusy();
  inHandler_ = true;
  handlerWindow = this;
  platform::SetWaitPump(&MainWindow::PumpDuringWait);
  handler(*this);
  platform::SetWaitPump(nullptr);
  handlerWindow = nullptr;
  EndBusy();
  inHandler_ = false;
  // Posted, not destroyed here: the clicked button's window procedure is
  // still running below this one.
  if (closeRequested_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

bool MainWindow::PumpDuringWait() {
  MainWindow* window = handlerWindow;
  if (window == nullptr) return true;
  window->BeginBusy();
  window->DropInput();
  return !window->closeRequested_;
}

void MainWindow::DropInput() {
  MSG message;
  while (!closeRequested_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program is ending: the wait ends too, and the message loop still
      // gets its quit once the window has closed.
      PostQuitMessage(static_cast<int>(message.wParam));
      closeRequested_ = true;
    } else if (IsCloseKey(message)) {
      SendMessageW(window_, WM_CLOSE, 0, 0);
    } else if (!IsUserInput(message)) {
      DispatchMessageW(&message);
    }
  }
}

void MainWindow::BeginBusy() {
  if (busy_) return;
  busy_ = true;
  restoreCursor_ = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void MainWindow::EndBusy() {
  if (!busy_) return;
  // Input that came in the last moments of a wait, or while the program got
  // no time, is still queued: taken now and dropped, it cannot close the
  // report before it is read or press a button after the handler.
  DropInput();
  busy_ = false;
  SetCursor(restoreCursor_ != nullptr ? restoreCursor_ : LoadCursor(nullptr, IDC_ARROW));
}

void MainWindow::FocusControl(HWND control) {
  if (control == nullptr) return;
  // Like a dialog, an edit box entered by the keyboard has its text selected.
  if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    SendMessageW(control, EM_SETSEL, 0, -1);
  SetFocus(control);
}

void MainWindow::RestoreFocus() {
  if (lastFocus_ != nullptr && IsWindowEnabled(lastFocus_))
    SetFocus(lastFocus_);
  else
    SetFocus(GetNextDlgTabItem(window_, nullptr, FALSE));
}

void MainWindow::FocusNext(bool previous) {
  HWND focus = GetFocus();
  if (focus != nullptr && !IsChild(window_, focus)) focus = nullptr;
  FocusControl(GetNextDlgTabItem(window_, focus, previous ? TRUE : FALSE));
}
