#include "app/widget/watcher/layout_direction_watcher.h"

#include <QApplication>
#include <QLocale>
#include <QString>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

// Reads the language when the Qt thread gets to it, so changes made on other threads in quick
// succession end on the latest one.
void applyCurrent(LocaleSettings& locales) {
  QApplication::setLayoutDirection(layoutDirectionFor(locales.currentLocale()));
}

}  // namespace

Qt::LayoutDirection layoutDirectionFor(AppLocale locale) {
  return QLocale(QString::fromStdString(languageTag(locale))).textDirection();
}

LayoutDirectionWatcher::LayoutDirectionWatcher(LocaleSettings& locales) : _locales(locales) {
  // The application object outlives every runtime, so a change reported while this watcher
  // goes away still lands safely.
  _listener = _locales.addListener([settings = &locales](AppLocale, const Translations&) {
    QMetaObject::invokeMethod(
        qApp, [settings] { applyCurrent(*settings); }, Qt::QueuedConnection);
  });
  applyCurrent(_locales);
}

LayoutDirectionWatcher::~LayoutDirectionWatcher() {
  _locales.removeListener(_listener);
}

}  // namespace zt::app
