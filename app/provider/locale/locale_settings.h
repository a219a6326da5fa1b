#pragma once
// The program's translations: the built table of each language and the current language,
// chosen by the user (setLocale, setLocaleRaw) or following the device (useDeviceLocale, then
// every change of the system's language list until the user chooses again). Tables are built
// on first use and kept for the life of the process. Safe to use from any thread; listeners run
// on the thread that made the change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider/locale/app_locale.h"
#include "app/provider/locale/device_locale.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"

namespace zt::app {

class LocaleSettings {
 public:
  using DeviceLocales = std::function<std::vector<DeviceLocale>()>;
  using Listener = std::function<void(AppLocale locale, const Translations& table)>;
  using ListenerId = std::uint64_t;

  // The process-wide settings, reading the device language from the environment.
  static LocaleSettings& instance();

  // English is built and current at once.
  explicit LocaleSettings(DeviceLocales deviceLocales = [] { return environmentDeviceLocales(); });

  LocaleSettings(const LocaleSettings&) = delete;
  LocaleSettings& operator=(const LocaleSettings&) = delete;

  AppLocale currentLocale() const;
  // The current language's table.
  const Translations& current() const;
  // The built table of a language, or English when it is not built.
  const Translations& translations(AppLocale locale) const;
  bool isBuilt(AppLocale locale) const;
  bool followsDeviceLocale() const;

  // Builds the table if needed, makes the language current and stops following the device.
  void setLocale(AppLocale locale);
  void setLocaleRaw(std::string_view tag);
  // Makes the best match of the device language current and follows the device from now on.
  void useDeviceLocale();
  // The system's language list changed (language tags, preferred first); acted on only while
  // following the device. An empty list means English.
  void handleSystemLocalesChanged(const std::vector<std::string>& tags);
  // The device's preferred locale (normalized), or nothing when the system names none.
  std::optional<DeviceLocale> deviceLocale() const;

  // Builds the language's table unless it is built.
  void ensureBuilt(AppLocale locale);
  // Rebuilds the language's table with the resolver, keeping its overrides.
  void registerCardinalResolver(AppLocale locale, CardinalResolver resolver);

  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);

 private:
  const Translations& buildLocked(AppLocale locale);
  void makeCurrent(AppLocale locale, bool follow);

  DeviceLocales _deviceLocales;
  mutable std::mutex _mutex;
  std::array<std::shared_ptr<const Translations>, kAppLocaleCount> _tables;
  // Tables replaced by a rebuild stay alive: a caller may still hold a text of them.
  std::vector<std::shared_ptr<const Translations>> _replaced;
  AppLocale _current = AppLocale::en;
  bool _follow = false;
  std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> _listeners;
  ListenerId _nextListener = 1;
};

// The current table of the process: t().general.cancel().
const Translations& t();

// Start-up step: installs each language's cardinal rule (all but English and German, which
// keep their built-in rule), which leaves every language's table built.
void initI18n(LocaleSettings& settings = LocaleSettings::instance());

}  // namespace zt::app
