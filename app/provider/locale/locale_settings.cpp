/*
 * Keeps the current locale, one translation table per locale and the listeners, all guarded by one
 * mutex. Every language change goes through makeCurrent, which builds a missing table, switches
 * and then notifies. The follow flag records whether the language came from the device, and only
 * then do system changes apply.
 */
#include "app/provider/locale/locale_settings.h"

#include <algorithm>

namespace zt::app {

LocaleSettings& LocaleSettings::instance() {
  static LocaleSettings settings;
  return settings;
}

LocaleSettings::LocaleSettings(DeviceLocales deviceLocales)
    : _deviceLocales(std::move(deviceLocales)) {
  // English is built at once because translations() falls back to this slot for any locale not
  // built yet.
  _tables[0] = std::make_shared<const Translations>(AppLocale::en);
}

AppLocale LocaleSettings::currentLocale() const {
  std::lock_guard lock(_mutex);
  return _current;
}

const Translations& LocaleSettings::current() const {
  // The two calls lock separately, so a switch in between still yields the table of the locale
  // read first.
  return translations(currentLocale());
}

const Translations& LocaleSettings::translations(AppLocale locale) const {
  std::lock_guard lock(_mutex);
  const auto& table = _tables[static_cast<std::size_t>(locale)];
  // The reference is used after the lock is released. It stays valid because a built table is
  // never freed while the settings live, only moved to _replaced.
  return table ? *table : *_tables[0];
}

bool LocaleSettings::isBuilt(AppLocale locale) const {
  std::lock_guard lock(_mutex);
  return _tables[static_cast<std::size_t>(locale)] != nullptr;
}

bool LocaleSettings::followsDeviceLocale() const {
  std::lock_guard lock(_mutex);
  return _follow;
}

// The caller must hold _mutex. An existing table is returned as it is.
const Translations& LocaleSettings::buildLocked(AppLocale locale) {
  auto& table = _tables[static_cast<std::size_t>(locale)];
  if (!table) table = std::make_shared<const Translations>(locale);
  return *table;
}

void LocaleSettings::makeCurrent(AppLocale locale, bool follow) {
  const Translations* table = nullptr;
  // Listeners are copied under the lock and called after it is released, so a listener may call
  // back into the settings. One removed meanwhile can still get this call. They are notified even
  // if the locale did not change.
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(_mutex);
    table = &buildLocked(locale);
    _current = locale;
    _follow = follow;
    for (const auto& [id, listener] : _listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(locale, *table);
}

void LocaleSettings::setLocale(AppLocale locale) {
  makeCurrent(locale, false);
}

void LocaleSettings::setLocaleRaw(std::string_view tag) {
  makeCurrent(parseLanguageTag(tag), false);
}

std::optional<DeviceLocale> LocaleSettings::deviceLocale() const {
  // An unset source counts as an empty list, and only the first preferred locale is considered.
  const std::vector<DeviceLocale> locales =
      _deviceLocales ? _deviceLocales() : std::vector<DeviceLocale>{};
  if (locales.empty()) return std::nullopt;
  return normalizeDeviceLocale(locales.front());
}

void LocaleSettings::useDeviceLocale() {
  const auto device = deviceLocale();
  // Following is switched on even when no device locale is known and English is used, so a later
  // system change still takes effect.
  makeCurrent(device ? chooseForDevice(*device) : AppLocale::en, true);
}

void LocaleSettings::handleSystemLocalesChanged(const std::vector<std::string>& tags) {
  // A language set through setLocale or setLocaleRaw is not overridden by the system.
  if (!followsDeviceLocale()) return;
  makeCurrent(tags.empty() ? AppLocale::en : parseLanguageTag(tags.front()), true);
}

void LocaleSettings::ensureBuilt(AppLocale locale) {
  std::lock_guard lock(_mutex);
  buildLocked(locale);
}

void LocaleSettings::registerCardinalResolver(AppLocale locale, CardinalResolver resolver) {
  std::lock_guard lock(_mutex);
  auto& table = _tables[static_cast<std::size_t>(locale)];
  // The replacement table takes over the old one's overrides, so only the resolver changes.
  TranslationOverrides overrides = table ? table->meta().overrides : TranslationOverrides{};
  // Callers may still hold references to the old table, so it is kept alive.
  if (table) _replaced.push_back(table);
  table = std::make_shared<const Translations>(locale, std::move(overrides), std::move(resolver));
}

LocaleSettings::ListenerId LocaleSettings::addListener(Listener listener) {
  std::lock_guard lock(_mutex);
  // Ids count upward and are not handed out again, so a stale id cannot remove a later listener.
  const ListenerId id = _nextListener++;
  _listeners.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void LocaleSettings::removeListener(ListenerId id) {
  std::lock_guard lock(_mutex);
  std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}

const Translations& t() {
  return LocaleSettings::instance().current();
}

void initI18n(LocaleSettings& settings) {
  for (const AppLocaleInfo& locale : kAppLocales) {
    // These two are built without a resolver being passed. The others are registered with one,
    // which also builds their tables, so no locale falls back to English afterwards.
    if (locale.value == AppLocale::en || locale.value == AppLocale::de) {
      settings.ensureBuilt(locale.value);
      continue;
    }
    settings.registerCardinalResolver(locale.value, defaultCardinalResolver(locale.value));
  }
}

}  // namespace zt::app
