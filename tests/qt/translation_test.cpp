// Qt's own texts follow the system's locale. The build runs this program once
// per locale and names the texts of the OK, Yes and No buttons expected there.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLocale>

#include <string>

#include "gbk_text.h"
#include "main_window.h"
#include "qt_translations.h"
#include "window_driver.h"

namespace {

// The expected OK text comes from the environment. An unset or empty variable fails the test
// rather than comparing against nothing.
TEST(QtTranslations, MessageBoxButtonSpeaksTheLanguageOfTheLocale) {
  const QByteArray expected = qgetenv("MAILSENDER_EXPECTED_OK");
  ASSERT_FALSE(expected.isEmpty()) << "run by the build with a locale and the text expected in it";

  // Translations are installed before any box exists, so the box's standard buttons take the
  // locale's texts.
  app::InstallQtTranslations();
  MainWindow window({});
  std::string shown;
  // The dismisser is armed before the box is shown, because ShowMessageBox blocks in the box's own
  // loop. It reads the OK text, then presses OK.
  test_support::DismissNextBox(
      [&](QMessageBox& box) { shown = box.button(QMessageBox::Ok)->text().toStdString(); }, QMessageBox::Ok);
  window.ShowMessageBox(test_support::Gbk(u8"发送成功"));
  EXPECT_EQ(shown, expected.toStdString()) << "locale " << QLocale::system().name().toStdString();
}

TEST(QtTranslations, QuestionButtonsSpeakTheLanguageOfTheLocale) {
  const QByteArray expected = qgetenv("MAILSENDER_EXPECTED_YES_NO");
  ASSERT_FALSE(expected.isEmpty()) << "run by the build with a locale and the texts expected in it";

  app::InstallQtTranslations();
  MainWindow window({});
  std::string shown;
  test_support::DismissNextBox(
      [&](QMessageBox& box) {
        // The Yes and No texts are joined by "/", the form the variable holds. The box is answered
        // No.
        shown = (box.button(QMessageBox::Yes)->text() + "/" + box.button(QMessageBox::No)->text()).toStdString();
      },
      QMessageBox::No);
  window.AskYesNo(test_support::Gbk(u8"是否继续连接？"));
  EXPECT_EQ(shown, expected.toStdString()) << "locale " << QLocale::system().name().toStdString();
}

}  // namespace
