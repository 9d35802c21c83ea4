#pragma once
#include <QMessageBox>

#include <functional>
#include <string>
#include <vector>

#include "controls.h"
#include "main_window.h"

namespace test_support {

// Runs `inspect` on the next message box once it is on the screen, then
// presses its button `press`. Call before the box is shown: the box runs its
// own event loop, in which this answers it.
void DismissNextBox(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton press);

// The real window bound to the real handlers and the process's session,
// driven as a user would: texts typed into boxes, buttons pressed, and every
// box a press shows answered with OK, or Yes where it asks. The created event reads the settings
// of whatever HOME is set when the driver is made.
class WindowDriver {
 public:
  // A box the window showed: its text, and whether the connection boxes
  // were still enabled while it was on the screen.
  struct Report {
    std::string text;  // UTF-8
    bool connectionBoxesEnabled;
  };

  WindowDriver();
  // Closes the window (saving the settings) and the process's session.
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  MainWindow& Window() { return window_; }

  void Type(app::Control box, const std::string& utf8);
  std::string Text(app::Control box) const;  // UTF-8
  // Presses a button with the mouse; the boxes it showed, in order.
  std::vector<Report> Press(app::Control button);
  // How many of the four connection boxes and the connect button are
  // disabled: 5 once a connect has succeeded, 0 before.
  int LockedControls() const;

 private:
  MainWindow window_;
};

}  // namespace test_support
