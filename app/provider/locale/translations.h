#pragma once
// One language's table of texts: t().general.cancel(), t().receivePage.subTitle(n). Keys the
// language does not translate show English; links read their target in this same table; a
// plural picks its form by the table's cardinal resolver (the language's own rule when none).
// Immutable after construction; read it from any thread.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gen/strings.g.h"
#include "app/provider/locale/app_locale.h"
#include "app/provider/locale/locale_table.h"
#include "app/provider/locale/plural_rules.h"

namespace zt::app {

// Key path to text ("general.open" -> "Öffnen"); a parameter is written {name}. Only text keys
// and keys with parameters can be overridden.
using TranslationOverrides = std::map<std::string, std::string, std::less<>>;

struct LocaleMetadata {
  AppLocale locale = AppLocale::en;
  TranslationOverrides overrides;
  CardinalResolver cardinalResolver;  // empty: the built-in rule of the language code
};

class Translations final : public i18n::TranslationLookup, public i18n::TranslationsRootEn {
 public:
  // `table` defaults to the locale's generated table.
  explicit Translations(AppLocale locale, TranslationOverrides overrides = {},
                        CardinalResolver cardinalResolver = {},
                        const i18n::LocaleTable* table = nullptr);

  const LocaleMetadata& meta() const { return _meta; }

  std::string_view text(i18n::TextKey key) const override;
  std::string format(i18n::TextKey key, std::initializer_list<std::string> args) const override;
  std::string plural(i18n::TextKey key, std::int64_t n,
                     std::initializer_list<std::string> args = {}) const override;
  std::vector<std::string> list(i18n::TextKey key) const override;

 private:
  const i18n::TableEntry& entry(i18n::TextKey key) const;
  std::string_view pattern(i18n::TextKey key) const;

  LocaleMetadata _meta;
  const i18n::LocaleTable& _table;
  // The overrides by key, with their parameters already marked.
  std::vector<std::optional<std::string>> _overridden;
  CardinalResolver _resolver;
};

// The path of a key ("tray.open") and the key of a path.
std::string_view keyPath(i18n::TextKey key);
std::optional<i18n::TextKey> keyOfPath(std::string_view path);

}  // namespace zt::app
