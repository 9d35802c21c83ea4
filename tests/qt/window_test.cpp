/*
 * Tests the main window itself, bound to recording stubs instead of the program's handlers. The
 * stubs fill the global seen with what they observed. The tests check the window's fixed size and
 * centring, each control against a character drawing of the design, accessible names, focus order,
 * keys, text crossing as GBK or GB18030, disabling, the message boxes and the question. Each test
 * gets a new window from the fixture, and SetUp resets seen. Any test that shows a box arms
 * DismissNextBox or a timer first, because the box blocks in its own event loop.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gbk_text.h"
#include "main_window.h"
#include "window_design.h"
#include "text_codec.h"
#include "window_driver.h"

// gtest shows a rectangle as its four numbers.
void PrintTo(const QRect& rect, std::ostream* out) {
  *out << "(" << rect.left() << ", " << rect.top() << ", " << rect.width() << " x " << rect.height() << ")";
}

using app::Control;
using test_support::DismissNextBox;
using test_support::Gbk;

namespace {

// toStdString gives UTF-8, the form all expected strings here use.
std::string Utf8(const QString& text) { return text.toStdString(); }

// What the handlers saw; reset before every test.
struct Seen {
  int created = 0;
  // Starts true, so a test can prove the created handler really ran while the window was hidden.
  bool visibleWhenCreated = true;
  int destroyed = 0;
  TextValue addressWhenDestroyed;
  TextValue bodyWhenDestroyed;
  int clicks = 0;
  bool busyInHandler = false;
  // Starts true, so false can only come from the box's own check of the pointer.
  bool busyInBox = true;
  // Stays -1 until ShowMessageBox returns inside ClickWithBox.
  int boxResult = -1;
} seen;

// True only while an override cursor is set and it is the wait cursor.
bool Busy() {
  return QApplication::overrideCursor() != nullptr &&
         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

void CountClick(app::WindowOperations&) {
  ++seen.clicks;
  seen.busyInHandler = Busy();
}

// Arms the dismisser before showing the box, so the inspection runs while the box is on screen and
// records whether the busy pointer is still up.
void ClickWithBox(app::WindowOperations& window) {
  CountClick(window);
  DismissNextBox([](QMessageBox&) { seen.busyInBox = Busy(); }, QMessageBox::Ok);
  seen.boxResult = window.ShowMessageBox(Gbk(u8"连接成功"));
}

// Empties the port box during the created event, so a test can see that this text survives the
// window being shown.
void RecordCreated(app::WindowOperations& window) {
  ++seen.created;
  seen.visibleWhenCreated = dynamic_cast<MainWindow&>(window).isVisible();
  window.SetText(Control::编辑框_smtp端口, "");
}

// The texts are read inside the destroy event to prove the boxes still hold them at that point.
void RecordDestroyed(app::WindowOperations& window) {
  ++seen.destroyed;
  seen.addressWhenDestroyed = window.GetText(Control::编辑框_SMTP地址);
  seen.bodyWhenDestroyed = window.GetText(Control::编辑框_内容);
}

// The order is created, destroyed, connect button, send button, so only the connect button shows a
// box.
constexpr app::WindowHandlers kHandlers{RecordCreated, RecordDestroyed, ClickWithBox, CountClick};

class WindowTest : public testing::Test {
 protected:
  // Closing a window must not leave a quit request behind for the next
  // test's message boxes.
  static void SetUpTestSuite() { QApplication::setQuitOnLastWindowClosed(false); }

  void SetUp() override { seen = {}; }

  // Waiting for activation makes the focus widget real, so Key reaches it.
  void StartWindow() {
    ASSERT_TRUE(window.Start());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  QWidget* Widget(Control control) const { return window.ControlWidget(control); }
  std::string FocusName() const {
    return QApplication::focusWidget() ? Utf8(QApplication::focusWidget()->objectName()) : "(none)";
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }

  MainWindow window{kHandlers};
};

// The expected left edge is the screen's left plus half the room left beside the frame, and the
// top follows the same rule on the vertical axis.
TEST_F(WindowTest, IsAFixedWindowWithoutMaximiseOrTitleCentredOnTheScreen) {
  EXPECT_EQ(window.size(), QSize(424, 424));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(window.windowTitle().trimmed().isEmpty());

  StartWindow();
  const QRect screen = window.screen()->geometry();
  const QRect frame = window.frameGeometry();
  EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
  EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
}

// The client area as the design draws it, one character for a square of 8 by
// 8 pixels: each control is the rectangle of its number in the design's list
// (1 to 9, then A to G), and '.' is the window's face.
constexpr int kCell = 8;
// 53 columns and 53 rows of 8 pixels give the window's 424 by 424. Control '1', for example, fills
// columns 46 to 51 of rows 2 to 4.
constexpr const char* kLayout[] = {
    ".....................................................",
    ".....................................................",
    ".CCCCCCCGGGGGGGGGGGGGGG..BBBB.DDDDDDDDDDDDDDD.111111.",
    ".CCCCCCCGGGGGGGGGGGGGGG..BBBB.DDDDDDDDDDDDDDD.111111.",
    ".CCCCCCCGGGGGGGGGGGGGGG..BBBB.DDDDDDDDDDDDDDD.111111.",
    ".....................................................",
    "...AAAA.EEEEEEEEEEEEEEE..9999.FFFFFFFFFFFFFFF........",
    "...AAAA.EEEEEEEEEEEEEEE..9999.FFFFFFFFFFFFFFF........",
    "...AAAA.EEEEEEEEEEEEEEE..9999.FFFFFFFFFFFFFFF........",
    ".....................................................",
    "...6666.8888888888888888888888888888888888888888888..",
    "...6666.8888888888888888888888888888888888888888888..",
    "...6666.8888888888888888888888888888888888888888888..",
    ".....................................................",
    "...5555.7777777777777777777777777777777777777777777..",
    "...5555.7777777777777777777777777777777777777777777..",
    "...5555.7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    "........7777777777777777777777777777777777777777777..",
    ".....................................................",
    "..4444443333333333333333333333333333333333333333333..",
    "..4444443333333333333333333333333333333333333333333..",
    "..4444443333333333333333333333333333333333333333333..",
    ".....................................................",
    "22222222222222222222222222222222222222222222222222222",
    "22222222222222222222222222222222222222222222222222222",
    "22222222222222222222222222222222222222222222222222222",
    "22222222222222222222222222222222222222222222222222222",
};

// The rectangle of the design's number in the drawing; empty when it is not
// drawn, or drawn other than as one filled rectangle.
QRect DrawnRect(char number) {
  // Uniting 1x1 cells gives the bounding rectangle. For '1' this is (46, 2, 6 x 3), which becomes
  // (368, 16, 48 x 24) in pixels.
  QRect cells;
  int count = 0;
  for (int row = 0; row < static_cast<int>(std::size(kLayout)); ++row) {
    for (int column = 0; kLayout[row][column] != '\0'; ++column) {
      if (kLayout[row][column] != number) continue;
      cells |= QRect(column, row, 1, 1);
      ++count;
    }
  }
  // A gap or a second patch makes the count smaller than the bounding area.
  if (count != cells.width() * cells.height()) return {};
  return {cells.left() * kCell, cells.top() * kCell, cells.width() * kCell, cells.height() * kCell};
}

// The Qt class of each kind of control.
const char* ClassName(app::ControlKind kind) {
  switch (kind) {
    case app::ControlKind::kButton: return "QPushButton";
    case app::ControlKind::kLabel: return "QLabel";
    case app::ControlKind::kLineEdit:
    case app::ControlKind::kPasswordEdit: return "QLineEdit";
    case app::ControlKind::kBodyEdit: return "QPlainTextEdit";
  }
  return "";
}

// The seven edit boxes. The accessibility test checks its own name table has the same count.
const Control kEditBoxes[] = {
    Control::编辑框_收件邮箱, Control::编辑框_内容,     Control::编辑框_标题,     Control::编辑框_smtp端口,
    Control::编辑框_发信账号, Control::编辑框_发信密码, Control::编辑框_SMTP地址,
};

// Any widget that is not a label, button or line edit is taken to be the body's QPlainTextEdit.
QString ShownText(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  return qobject_cast<const QPlainTextEdit*>(widget)->toPlainText();
}

TEST_F(WindowTest, HoldsTheSixteenControlsOfTheDesign) {
  // The drawing's size in cells, times 8, must equal the window.
  EXPECT_EQ(QSize(static_cast<int>(std::strlen(kLayout[0])), static_cast<int>(std::size(kLayout))) * kCell,
            window.size());
  for (int number = 1; number <= app::kControlCount; ++number) {
    const app::ControlDesign& design = app::kControlDesigns[number - 1];
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(design.name));
    SCOPED_TRACE(Utf8(name));
    const QWidget* widget = Widget(design.control);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), name);
    // Each object name occurs exactly once among the window's children.
    EXPECT_EQ(window.findChildren<QWidget*>(name).size(), 1);
    EXPECT_STREQ(widget->metaObject()->className(), ClassName(design.kind));
    // The design number indexes this string, so 10 maps to 'A' and 16 to 'G'.
    EXPECT_EQ(widget->geometry(), DrawnRect("0123456789ABCDEFG"[number]));
    EXPECT_EQ(Utf8(ShownText(widget)), reinterpret_cast<const char*>(design.text));
    EXPECT_TRUE(widget->isEnabled());
    EXPECT_FALSE(widget->isHidden());

    if (auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
      EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
      EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    }
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
      // No button is default or auto-default, so Enter in a box clicks nothing.
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
    // Every caption is readable whole at the fixed size.
    if (qobject_cast<const QLabel*>(widget) || qobject_cast<const QPushButton*>(widget)) {
      // The caption's width in the control's own font must not exceed the control's width.
      EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(ShownText(widget)), widget->width());
    }
  }

  const auto* body = static_cast<QPlainTextEdit*>(Widget(Control::编辑框_内容));
  EXPECT_EQ(body->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Tab leaves the body instead of inserting a tab, which keeps Tab cycles over the body possible.
  EXPECT_TRUE(body->tabChangesFocus());
  EXPECT_EQ(static_cast<QLineEdit*>(Widget(Control::编辑框_发信密码))->echoMode(), QLineEdit::Password);
}

TEST_F(WindowTest, AScreenReaderNamesEachEditBoxByItsLabel) {
  const std::pair<Control, const char*> kNames[] = {
      {Control::编辑框_SMTP地址, "SMTP地址"}, {Control::编辑框_smtp端口, "端口"}, {Control::编辑框_发信账号, "账号"},
      {Control::编辑框_发信密码, "密码"},     {Control::编辑框_标题, "标题"},     {Control::编辑框_内容, "内容"},
      {Control::编辑框_收件邮箱, "收件箱"},
  };
  ASSERT_EQ(std::size(kNames), std::size(kEditBoxes));
  for (const auto& [box, name] : kNames) {
    SCOPED_TRACE(name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Widget(box));
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(Utf8(accessible->text(QAccessible::Name)), name);
    // The label on the box's row is related to it as its label.
    const auto labels = accessible->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    // A label's name ends with the full-width colon "：" after the box's name.
    EXPECT_EQ(Utf8(labels.front().first->text(QAccessible::Name)), std::string(name) + "：");
  }
}

// Runs with the created event's effect in view: the port box it emptied is still empty once the
// window is shown.
TEST_F(WindowTest, CreatedEventRunsBeforeTheWindowIsShownAndFocusStartsInTheAddressBox) {
  StartWindow();
  EXPECT_EQ(seen.created, 1);
  EXPECT_FALSE(seen.visibleWhenCreated);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.GetText(Control::编辑框_smtp端口), "");
  EXPECT_EQ(FocusName(), "编辑框_SMTP地址");
}

// The focus order as the design lists it.
constexpr Control kDesignFocusOrder[] = {
    Control::编辑框_SMTP地址, Control::编辑框_发信密码, Control::编辑框_发信账号,
    Control::编辑框_smtp端口, Control::编辑框_标题,     Control::编辑框_内容,
    Control::编辑框_收件邮箱, Control::按钮1,           Control::按钮_登陆邮箱,
};

// The parameter lists the controls to disable before the focus goes round.
class TabOrderTest : public WindowTest, public testing::WithParamInterface<std::vector<Control>> {
 protected:
  // The controls the focus visits as key is pressed again and again, until
  // it is back where it began (at most twice round the window).
  std::vector<std::string> Visits(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QWidget* start = QApplication::focusWidget();
    std::vector<std::string> visits;
    // The cap of twice the control count stops a cycle that never returns to its start.
    for (int i = 0; i < 2 * app::kControlCount; ++i) {
      Key(key, modifiers);
      visits.push_back(FocusName());
      if (QApplication::focusWidget() == start) break;
    }
    return visits;
  }
};

// Tab from the first enabled control of the design's order goes round the
// enabled ones in that order, and Shift+Tab goes round backwards.
TEST_P(TabOrderTest, TabAndShiftTabGoRoundTheEnabledControlsInTheDesignsOrder) {
  // The expected order is the design's order minus the disabled controls.
  StartWindow();
  const std::vector<Control>& disabled = GetParam();
  for (Control control : disabled) window.SetDisabled(control, true);
  std::vector<std::string> order;
  for (Control control : kDesignFocusOrder) {
    if (std::find(disabled.begin(), disabled.end(), control) == disabled.end())
      order.push_back(Utf8(Widget(control)->objectName()));
  }
  window.findChild<QWidget*>(QString::fromStdString(order.front()))->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(FocusName(), order.front());

  // Tab should visit the rest in order and end back at the first; with all enabled, from the
  // address box to the password box and round again.
  std::vector<std::string> forward(order.begin() + 1, order.end());
  forward.push_back(order.front());
  EXPECT_EQ(Visits(Qt::Key_Tab), forward);
  // Shift+Tab goes first to the last control and ends at the first, so it is the whole order
  // reversed.
  std::vector<std::string> backward(order.rbegin(), order.rend());
  EXPECT_EQ(Visits(Qt::Key_Backtab, Qt::ShiftModifier), backward);
}

// The controls are either all enabled, or the five connection controls are disabled, as after a
// connect.
INSTANTIATE_TEST_SUITE_P(
    , TabOrderTest,
    testing::Values(std::vector<Control>{},
                    std::vector<Control>{Control::编辑框_SMTP地址, Control::编辑框_smtp端口, Control::编辑框_发信账号,
                                         Control::编辑框_发信密码, Control::按钮_登陆邮箱}),
    [](const testing::TestParamInfo<std::vector<Control>>& info) {
      return std::string(info.param.empty() ? "AllEnabled" : "ConnectionLocked");
    });

class EscapeTest : public WindowTest, public testing::WithParamInterface<Control> {};

// The parameter is where the focus sits when Esc is pressed: an edit box, the body or a button. A
// second close must not raise the destroy event again.
TEST_P(EscapeTest, ClosesTheWindowAndRaisesWillBeDestroyedOnceWithTheTextsInPlace) {
  StartWindow();
  window.SetText(Control::编辑框_SMTP地址, "smtp.example.org");
  window.SetText(Control::编辑框_内容, "body");
  Widget(GetParam())->setFocus(Qt::OtherFocusReason);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(seen.destroyed, 1);
  EXPECT_EQ(seen.addressWhenDestroyed, "smtp.example.org");
  EXPECT_EQ(seen.bodyWhenDestroyed, "body");
  window.close();
  EXPECT_EQ(seen.destroyed, 1);
}

// Indexed by parameter position, so it must keep the order of the values below.
constexpr const char* kEscapeCaseNames[] = {"FromTheServerBox", "FromTheBody", "FromTheSendButton"};
INSTANTIATE_TEST_SUITE_P(, EscapeTest,
                         testing::Values(Control::编辑框_SMTP地址, Control::编辑框_内容, Control::按钮1),
                         [](const testing::TestParamInfo<Control>& info) {
                           return std::string(kEscapeCaseNames[info.index]);
                         });

TEST_F(WindowTest, EscWithAModifierDoesNotClose) {
  StartWindow();
  Key(Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(seen.destroyed, 0);
}

// Neither Return nor keypad Enter changes a line edit, moves its focus, clicks a button or closes
// the window. In the body, Return inserts a break that reads back as CR LF.
TEST_F(WindowTest, EnterDoesNothingInALineEditAndBreaksTheLineInTheBody) {
  StartWindow();
  window.SetText(Control::编辑框_标题, "subject");
  Widget(Control::编辑框_标题)->setFocus(Qt::OtherFocusReason);
  Key(Qt::Key_Return);
  Key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(window.GetText(Control::编辑框_标题), "subject");
  EXPECT_EQ(FocusName(), "编辑框_标题");
  EXPECT_EQ(seen.clicks, 0);
  EXPECT_TRUE(window.isVisible());

  Widget(Control::编辑框_内容)->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(Widget(Control::编辑框_内容), "a");
  Key(Qt::Key_Return);
  QTest::keyClicks(Widget(Control::编辑框_内容), "b");
  EXPECT_EQ(window.GetText(Control::编辑框_内容), "a\r\nb");
  EXPECT_EQ(FocusName(), "编辑框_内容");
}

// The wait cursor is up during the handler and removed once the click returns.
TEST_F(WindowTest, SpaceOnAFocusedButtonRaisesItsClickedEventUnderTheBusyPointer) {
  StartWindow();
  Widget(Control::按钮1)->setFocus(Qt::OtherFocusReason);
  Key(Qt::Key_Space);
  EXPECT_EQ(seen.clicks, 1);
  EXPECT_TRUE(seen.busyInHandler);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The connect button runs ClickWithBox. Its box sees no busy pointer, and pressing OK returns 0.
TEST_F(WindowTest, BusyPointerEndsWhenTheHandlerShowsABox) {
  StartWindow();
  static_cast<QPushButton*>(Widget(Control::按钮_登陆邮箱))->click();
  EXPECT_EQ(seen.clicks, 1);
  EXPECT_TRUE(seen.busyInHandler);
  EXPECT_FALSE(seen.busyInBox);
  EXPECT_EQ(seen.boxResult, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The box shows one asterisk per typed character (9 here), while GetText returns the text itself.
TEST_F(WindowTest, PasswordShowsAsterisksAndReadsBackAsTyped) {
  StartWindow();
  auto* password = static_cast<QLineEdit*>(Widget(Control::编辑框_发信密码));
  password->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(password, "pa5s word");
  EXPECT_EQ(window.GetText(Control::编辑框_发信密码), "pa5s word");
  EXPECT_EQ(password->displayText(), QString(9, QLatin1Char('*')));
}

TEST_F(WindowTest, SetTextReplacesTheWholeTextAndTheEmptyTextEmpties) {
  for (Control box : kEditBoxes) {
    SCOPED_TRACE(Utf8(Widget(box)->objectName()));
    window.SetText(box, "first");
    window.SetText(box, "second");
    EXPECT_EQ(window.GetText(box), "second");
    window.SetText(box, "");
    EXPECT_EQ(window.GetText(box), "");
    // No box cuts a long text (a line edit's own default limit is 32,767).
    const TextValue longText(100000, 'x');
    window.SetText(box, longText);
    EXPECT_EQ(window.GetText(box), longText);
  }
}

// Texts go both ways: GetText yields GBK, and characters outside GBK come out as four-byte forms
// that SetText turns back into the same characters.
TEST_F(WindowTest, TextsCrossTheWindowAsGbkOrGb18030) {
  const TextValue chinese = Gbk(u8"中文标题");
  window.SetText(Control::编辑框_标题, chinese);
  EXPECT_EQ(Utf8(ShownText(Widget(Control::编辑框_标题))), "中文标题");
  EXPECT_EQ(window.GetText(Control::编辑框_标题), chinese);

  // What GBK lacks crosses in GB18030's four-byte forms: a🎂한b.
  const TextValue fourByteForms = "a\x94\x39\xBC\x38\x83\x36\x84\x33" "b";
  static_cast<QLineEdit*>(Widget(Control::编辑框_收件邮箱))->setText(QString::fromUtf8("a🎂한b"));
  EXPECT_EQ(window.GetText(Control::编辑框_收件邮箱), fourByteForms);
  window.SetText(Control::编辑框_标题, fourByteForms);
  EXPECT_EQ(Utf8(ShownText(Widget(Control::编辑框_标题))), "a🎂한b");

  // A body with CR LF or with bare LF gives two blocks either way, and always reads back with CR
  // LF.
  for (const char* body : {"one\r\ntwo", "one\ntwo"}) {
    window.SetText(Control::编辑框_内容, body);
    EXPECT_EQ(static_cast<QPlainTextEdit*>(Widget(Control::编辑框_内容))->blockCount(), 2) << body;
    EXPECT_EQ(window.GetText(Control::编辑框_内容), "one\r\ntwo") << body;
  }
}

// IsDisabled gives the integer 1 for disabled and 0 for enabled, and follows SetDisabled both
// ways.
TEST_F(WindowTest, IsDisabledReadsTheDisabledProperty) {
  for (Control control : {Control::按钮_登陆邮箱, Control::按钮1, Control::编辑框_SMTP地址, Control::编辑框_内容}) {
    SCOPED_TRACE(Utf8(Widget(control)->objectName()));
    EXPECT_EQ(window.IsDisabled(control), 0);
    window.SetDisabled(control, true);
    EXPECT_EQ(window.IsDisabled(control), 1);
    EXPECT_FALSE(Widget(control)->isEnabled());
    window.SetDisabled(control, false);
    EXPECT_EQ(window.IsDisabled(control), 0);
  }
}

// The style word goes to ShowMessageBox. The box must show these buttons and icon with this
// default. The test presses press and expects result back.
struct BoxCase {
  unsigned style;
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::Icon icon;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::StandardButton press;
  int result;
};

class MessageBoxTest : public WindowTest, public testing::WithParamInterface<BoxCase> {};

// Markup in the text must show as plain text. The buttons are sorted so that only the set is
// compared, not its order on screen.
TEST_P(MessageBoxTest, ShowsTheButtonsAndIconOfTheStyleWordAndReturnsThePressedOne) {
  const BoxCase& expected = GetParam();
  std::string title, text;
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::Icon icon{};
  Qt::TextFormat format{};
  QMessageBox::StandardButton defaultButton{};
  DismissNextBox(
      [&](QMessageBox& box) {
        title = Utf8(box.windowTitle());
        text = Utf8(box.text());
        for (QAbstractButton* button : box.buttons()) buttons.push_back(box.standardButton(button));
        icon = box.icon();
        format = box.textFormat();
        defaultButton = box.standardButton(box.defaultButton());
      },
      expected.press);
  const int result = window.ShowMessageBox(Gbk(u8"<b>连接成功</b>"), expected.style);

  EXPECT_EQ(title, "信息：");
  EXPECT_EQ(text, "<b>连接成功</b>");
  EXPECT_EQ(format, Qt::PlainText);
  std::sort(buttons.begin(), buttons.end());
  std::vector<QMessageBox::StandardButton> wanted = expected.buttons;
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(buttons, wanted);
  EXPECT_EQ(icon, expected.icon);
  EXPECT_EQ(defaultButton, expected.defaultButton);
  EXPECT_EQ(result, expected.result);
}

// In these cases the returned number depends on the pressed button: Ok 0, Cancel 1, Retry 3,
// Ignore 4, Yes 5, No 6.
INSTANTIATE_TEST_SUITE_P(
    , MessageBoxTest,
    testing::Values(
        BoxCase{0, {QMessageBox::Ok}, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, 0},
        BoxCase{0x31, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Warning, QMessageBox::Ok,
                QMessageBox::Cancel, 1},
        BoxCase{0x212, {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::Critical,
                QMessageBox::Ignore, QMessageBox::Ignore, 4},
        BoxCase{0x323, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, QMessageBox::Question,
                QMessageBox::Yes, QMessageBox::Yes, 5},
        BoxCase{0x144, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Information, QMessageBox::No,
                QMessageBox::No, 6},
        BoxCase{5, {QMessageBox::Retry, QMessageBox::Cancel}, QMessageBox::NoIcon, QMessageBox::Retry,
                QMessageBox::Retry, 3}),
    [](const testing::TestParamInfo<BoxCase>& info) { return "Style" + std::to_string(info.param.style); });

// The question before a password goes to an unverified server: Yes and No
// with a warning, No the default, so that Enter answers No.
TEST_F(WindowTest, AskYesNoHasNoAsTheDefaultAndEnterAnswersNo) {
  // A timer of its own is used so that Return is pressed as a key rather than a button being
  // clicked. It stops on the first box, so it acts once.
  std::string title;
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::Icon icon{};
  QMessageBox::StandardButton defaultButton{};
  QTimer enter;
  enter.setInterval(5);
  QObject::connect(&enter, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    enter.stop();
    title = Utf8(box->windowTitle());
    for (QAbstractButton* button : box->buttons()) buttons.push_back(box->standardButton(button));
    icon = box->icon();
    defaultButton = box->standardButton(box->defaultButton());
    QTest::keyClick(box, Qt::Key_Return);
  });
  enter.start();
  // Return on the default No makes AskYesNo return false. Pressing Yes afterwards makes it return
  // true.
  EXPECT_FALSE(window.AskYesNo(Gbk(u8"是否继续连接？")));
  EXPECT_EQ(title, "信息：");
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(defaultButton, QMessageBox::No);

  DismissNextBox([](QMessageBox&) {}, QMessageBox::Yes);
  EXPECT_TRUE(window.AskYesNo(Gbk(u8"是否继续连接？")));
}

TEST_F(WindowTest, MessageBoxTakesAGivenCaption) {
  std::string title;
  DismissNextBox([&](QMessageBox& box) { title = Utf8(box.windowTitle()); }, QMessageBox::Ok);
  // The third argument replaces the default caption "信息：".
  window.ShowMessageBox("", 0, Gbk(u8"中文"));
  EXPECT_EQ(title, "中文");
}

// The window manager draws a box's caption between its title-bar buttons, in
// the desktop's font: room for three buttons of 24 pixels on either side.
TEST_F(WindowTest, MessageBoxIsWideEnoughForItsCaptionBesideTheTitleBarButtons) {
  // The empty optional leaves the default caption. Either caption needs its text width plus 2 × 3
  // × 24 = 144 pixels.
  const std::optional<std::string> kCaptions[] = {std::nullopt /* 信息： */, Gbk(u8"中文标题中文标题")};
  for (const std::optional<std::string>& caption : kCaptions) {
    QString title;
    int width = 0;
    DismissNextBox(
        [&](QMessageBox& box) {
          title = box.windowTitle();
          width = box.width();
        },
        QMessageBox::Ok);
    window.ShowMessageBox(Gbk(u8"发送成功"), 0, caption);
    SCOPED_TRACE(Utf8(title));
    EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(title) + 2 * 3 * 24);
  }
}

}  // namespace
