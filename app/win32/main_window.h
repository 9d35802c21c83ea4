#pragma once
#include <windows.h>

#include <array>

#include "accessible_names.h"
#include "controls.h"
#include "display_scale.h"
#include "window_operations.h"

// The one window of the program on Win32: sixteen child controls at the
// design's places scaled to the window's DPI, in the system's dialog font,
// Tab and Shift+Tab in the design's focus order, Esc to close, and the four
// events bound to handlers. The windows are Unicode and the texts cross
// their edge as UTF-16, converted by the program to and from GBK (GB18030
// for what GBK lacks): typed text of any script reaches the handlers
// whatever the ANSI code page.
class MainWindow final : public app::WindowOperations {
 public:
  explicit MainWindow(const app::WindowHandlers& handlers);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, hidden, and its controls. False when one of them
  // cannot be made.
  bool Create(HINSTANCE instance);
  // Raises the created event, then shows the window centred, with the focus
  // in the first control of the focus order.
  void Start();
  // Runs the message loop until the window is gone; the loop's exit code.
  int RunMessageLoop();

  HWND Handle() const { return window_; }
  HWND ControlHandle(app::Control control) const;

  TextValue GetText(app::Control editBox) const override;
  void SetText(app::Control editBox, std::string_view text) override;
  int IsDisabled(app::Control control) const override;
  void SetDisabled(app::Control control, bool disabled) override;
  int ShowMessageBox(std::string_view text, unsigned style = 0,
                     std::optional<std::string_view> caption = std::nullopt) override;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Places the window and its controls at dpi, with the font and icons of
  // that DPI: in the rectangle given, else centred on the screen.
  void Layout(UINT dpi, const RECT* windowRect);
  // Runs a clicked handler under the busy pointer, with the window kept
  // alive while the handler waits for the network.
  void RunClickHandler(app::WindowHandler handler);
  // Busy from the click, and again from a wait after a report, until the
  // handler returns or shows a report: the busy pointer shows, and the
  // user's input is dropped, up to the last of it queued when the busy time
  // ends.
  void BeginBusy();
  void EndBusy();
  // The pump of the network waits: paints and the window system's messages
  // are dispatched, the user's input is dropped, and false once the user
  // asked to close.
  static bool PumpDuringWait();
  // Takes every message queued now: dispatches the window system's, drops
  // the user's input, and records a request to close.
  void DropInput();
  // Esc: a request to close, from the window or any of its controls.
  bool IsCloseKey(const MSG& message) const;
  // Gives the focus to control as Tab does.
  void FocusControl(HWND control);
  // Gives the focus back to the control that had it, or else to the first.
  void RestoreFocus();
  void FocusNext(bool previous);

  app::WindowHandlers handlers_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  std::array<HWND, app::kControlCount> controls_{};
  // Held while the window and its controls use them; released when replaced.
  display_scale::Font font_;
  display_scale::Icon bigIcon_;
  display_scale::Icon smallIcon_;
  AccessibleNames accessibleNames_;
  HWND lastFocus_ = nullptr;  // the control to give the focus back on activation
  HCURSOR restoreCursor_ = nullptr;
  bool busy_ = false;
  bool started_ = false;  // the created event has been raised
  bool destroyedEventRaised_ = false;
  bool inHandler_ = false;
  bool closeRequested_ = false;  // by the user, while a handler ran
};
