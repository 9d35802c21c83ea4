/*
 * Drives the real main window as a user would: the constructor binds it to the program's settings
 * and click handlers and waits until it is exposed. Type puts UTF-8 straight into a box, Text
 * reads it back from the window's GBK form, and Press clicks a button while a 5 ms timer records
 * and answers each message box the click opens. The destructor closes the window, which saves the
 * settings, and then disconnects the process's session so the next driver starts without one.
 */
#include "window_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include "commands.h"
#include "settings_file.h"
#include "smtp_session.h"
#include "text_codec.h"

namespace test_support {
namespace {

using app::Control;

constexpr Control kConnectionControls[] = {Control::编辑框_SMTP地址, Control::编辑框_smtp端口,
                                           Control::编辑框_发信账号, Control::编辑框_发信密码,
                                           Control::按钮_登陆邮箱};

}  // namespace

// The timer is heap-allocated so it outlives this call. It polls every 5 ms until a message box is
// the active modal widget, then stops and schedules its own deletion so it acts once. If the box
// lacks the requested button, reject closes it instead.
void DismissNextBox(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton press) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, inspect, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->deleteLater();
    timer->stop();
    inspect(*box);
    if (QAbstractButton* button = box->button(press)) {
      button->click();
    } else {
      box->reject();
    }
  });
  timer->start(5);
}

// The handlers are given in this order: settings load on create, settings save on destroy, the
// connect click, the send click.
WindowDriver::WindowDriver()
    : window_({app::LoadSettings, app::SaveSettings, app::OnConnectClicked, app::OnSendClicked}) {
  window_.Start();
  if (!QTest::qWaitForWindowExposed(&window_)) ADD_FAILURE() << "the window was not shown";
}

WindowDriver::~WindowDriver() {
  window_.close();
  smtp::ProcessSession().Disconnect();
}

// Setting the text directly, with no key events, puts text of any length or character into the
// box.
void WindowDriver::Type(Control box, const std::string& utf8) {
  // Into the box itself, as typing leaves it: the window reads it at its edge.
  QWidget* widget = window_.ControlWidget(box);
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    line->setText(text);
  else
    static_cast<QPlainTextEdit*>(widget)->setPlainText(text);
}

std::string WindowDriver::Text(Control box) const {
  return platform::GbkToUtf8(window_.GetText(box));
}

// The timer can live on the stack because mouseClick returns only after the handler and every box
// it showed have finished. A box is answered Yes if it has Yes, otherwise OK.
std::vector<WindowDriver::Report> WindowDriver::Press(Control button) {
  std::vector<Report> reports;
  // A box runs its own event loop, in which this timer answers it.
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    bool enabled = true;
    // True only if none of the five connection controls is disabled.
    for (Control control : kConnectionControls) enabled = enabled && window_.IsDisabled(control) == 0;
    reports.push_back({box->text().toStdString(), enabled});
    // A question is answered Yes, as by a user who goes on.
    QAbstractButton* yes = box->button(QMessageBox::Yes);
    (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
  });
  answer.start();
  QTest::mouseClick(static_cast<QAbstractButton*>(window_.ControlWidget(button)), Qt::LeftButton);
  return reports;
}

// IsDisabled gives 0 or 1, so the sum ranges from 0 to 5.
int WindowDriver::LockedControls() const {
  int locked = 0;
  for (Control control : kConnectionControls) locked += window_.IsDisabled(control);
  return locked;
}

}  // namespace test_support
