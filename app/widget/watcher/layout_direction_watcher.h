#pragma once
// Lays the program out right to left while its language is written that way (Arabic, Persian,
// Urdu) and left to right otherwise: at once, and after every change of the language, whichever
// thread makes it. The direction follows the language as Qt's locale data gives it.

#include <Qt>
#include <cstdint>

#include "app/provider/locale/app_locale.h"

namespace zt::app {

class LocaleSettings;

class LayoutDirectionWatcher {
 public:
  // Qt thread; the settings outlive the watcher.
  explicit LayoutDirectionWatcher(LocaleSettings& locales);
  ~LayoutDirectionWatcher();

  LayoutDirectionWatcher(const LayoutDirectionWatcher&) = delete;
  LayoutDirectionWatcher& operator=(const LayoutDirectionWatcher&) = delete;

 private:
  LocaleSettings& _locales;
  std::uint64_t _listener;
};

Qt::LayoutDirection layoutDirectionFor(AppLocale locale);

}  // namespace zt::app
