#pragma once
// Cardinal plural rules for whole numbers, per language, and how a plural key picks its form.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/provider/locale/app_locale.h"

namespace zt::app {

enum class PluralCategory { zero, one, two, few, many, other };

// A table's cardinal resolver: the category of a count.
using CardinalResolver = std::function<PluralCategory(std::int64_t n)>;

// The category of n by the language's cardinal rule; `tag` is a language code or a tag with a
// region (pt-PT differs from pt). Languages without number forms answer other.
PluralCategory cardinalCategory(std::string_view tag, std::int64_t n);

// The rule of a language code, for a table built without a resolver of its own.
CardinalResolver builtInCardinalResolver(std::string_view languageCode);
// The rule start-up installs for a locale.
CardinalResolver defaultCardinalResolver(AppLocale locale);

// A plural key's forms in PluralCategory order; null where the locale supplies none.
using PluralForms = std::array<const char*, 6>;

// The form to show: the zero form for 0 when supplied, else the category's form, else other;
// nullptr when not even other is there (the caller then shows the number).
const char* selectPluralForm(const PluralForms& forms, PluralCategory category, std::int64_t n);

}  // namespace zt::app
