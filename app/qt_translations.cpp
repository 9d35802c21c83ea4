#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

void InstallQtTranslations() {
  // Owned by the application, which keeps it installed for its whole life.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // The locale's UI languages are tried in turn (zh_CN: qtbase_zh_CN.qm).
  if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

}  // namespace app
