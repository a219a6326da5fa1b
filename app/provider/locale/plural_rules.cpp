#include "app/provider/locale/plural_rules.h"

#include <cstdlib>

namespace zt::app {
namespace {

using C = PluralCategory;

bool in(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
  return v >= lo && v <= hi;
}

// French, Spanish, Italian and Portuguese use a separate form for whole millions.
bool isMillions(std::uint64_t i) {
  return i != 0 && i % 1000000 == 0;
}

C eastSlavic(std::uint64_t i) {
  if (i % 10 == 1 && i % 100 != 11) return C::one;
  if (in(i % 10, 2, 4) && !in(i % 100, 12, 14)) return C::few;
  return C::many;
}

C polish(std::uint64_t i) {
  if (i == 1) return C::one;
  if (in(i % 10, 2, 4) && !in(i % 100, 12, 14)) return C::few;
  return C::many;
}

C arabic(std::uint64_t i) {
  if (i == 0) return C::zero;
  if (i == 1) return C::one;
  if (i == 2) return C::two;
  if (in(i % 100, 3, 10)) return C::few;
  if (in(i % 100, 11, 99)) return C::many;
  return C::other;
}

}  // namespace

PluralCategory cardinalCategory(std::string_view tag, std::int64_t n) {
  // Whole numbers only: the rules read the absolute value (no visible fraction digits).
  const std::uint64_t i = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string_view language = tag.substr(0, tag.find_first_of("-_"));

  if (tag == "pt-PT" || tag == "pt_PT") {
    if (i == 1) return C::one;
    return isMillions(i) ? C::many : C::other;
  }
  if (language == "fr" || language == "pt") {
    if (i == 0 || i == 1) return C::one;
    return isMillions(i) ? C::many : C::other;
  }
  if (language == "es" || language == "it") {
    if (i == 1) return C::one;
    return isMillions(i) ? C::many : C::other;
  }
  if (language == "bn" || language == "hi" || language == "fa") {
    return (i == 0 || i == 1) ? C::one : C::other;
  }
  if (language == "ru" || language == "uk") return eastSlavic(i);
  if (language == "pl") return polish(i);
  if (language == "ar") return arabic(i);
  if (language == "ja" || language == "ko" || language == "zh" || language == "th" ||
      language == "vi" || language == "id" || language == "ms") {
    return C::other;
  }
  // English, German, Dutch, Turkish, Urdu and any language without a rule of its own here.
  return i == 1 ? C::one : C::other;
}

CardinalResolver builtInCardinalResolver(std::string_view languageCode) {
  return [code = std::string(languageCode)](std::int64_t n) { return cardinalCategory(code, n); };
}

// Not the language's own rule: start-up installs one simple rule for every locale it serves
// (0 zero, 1 one, anything else other), so French 0 and Russian 21 read as other.
CardinalResolver defaultCardinalResolver(AppLocale /*locale*/) {
  return [](std::int64_t n) {
    if (n == 0) return C::zero;
    return n == 1 ? C::one : C::other;
  };
}

const char* selectPluralForm(const PluralForms& forms, PluralCategory category, std::int64_t n) {
  if (n == 0 && forms[static_cast<std::size_t>(C::zero)]) {
    return forms[static_cast<std::size_t>(C::zero)];
  }
  if (const char* form = forms[static_cast<std::size_t>(category)]) return form;
  return forms[static_cast<std::size_t>(C::other)];
}

}  // namespace zt::app
