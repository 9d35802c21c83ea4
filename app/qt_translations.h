#pragma once

// Qt's own texts (the buttons of the message boxes and the edit boxes'
// context menus) in the language of the system's locale, from the
// translations installed with Qt. Call once a QApplication exists; without a
// translation for the locale the texts stay English.
namespace app {

void InstallQtTranslations();

}  // namespace app
