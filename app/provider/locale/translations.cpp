/*
 * Turns a key into shown text for one language. A text lookup tries the overrides, then the
 * language's own entry, then the English one, and a link restarts that search at its target.
 * Parameters travel as two-byte marks, which the constructor writes into overrides and fill
 * replaces by arguments when a text is read. Plurals and lists read the entries directly, so
 * overrides do not reach them.
 */
#include "app/provider/locale/translations.h"

#include <stdexcept>
#include <unordered_map>

namespace zt::app {
namespace {

using i18n::EntryKind;
using i18n::KeyKind;
using i18n::TextKey;

// An AppLocale value indexes kLocaleTables directly, so the two counts have to agree.
static_assert(i18n::kLocaleTableCount == kAppLocaleCount, "one generated table per AppLocale");

const i18n::KeyInfo& keyInfo(TextKey key) {
  return i18n::kKeyInfos[static_cast<std::size_t>(key)];
}

// Writes an override's {name} placeholders as the marks the generated texts use; a name that
// is not a parameter stays as written.
std::string markParameters(std::string_view text, const i18n::KeyInfo& key) {
  // With "name" as parameter 0, "Hi {name}" becomes "Hi ", the mark and '0'. When the braces hold
  // no parameter name, only the '{' is copied and the scan goes on right after it, so "{a{name}"
  // still gets its inner parameter marked.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        const auto name = text.substr(i + 1, close - i - 1);
        bool found = false;
        for (std::uint8_t p = 0; p < key.paramCount; ++p) {
          if (name == key.params[p].name) {
            out.push_back(i18n::kParamMark);
            out.push_back(static_cast<char>('0' + p));
            found = true;
            break;
          }
        }
        if (found) {
          i = close;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string fill(std::string_view pattern, const std::string* args, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The byte after the mark gives the index back ('1' is 1). A mark whose index has no argument
    // vanishes from the text, and one at the very end is copied. Arguments are appended without
    // being scanned, so a mark inside one is not replaced.
    if (pattern[i] == i18n::kParamMark && i + 1 < pattern.size()) {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - '0');
      if (index < count) out += args[index];
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// Links never form a cycle in the generated tables; this bounds a damaged one.
constexpr int kMaxLinkDepth = 32;

}  // namespace

// A table passed in is held by reference and has to outlive this object. _resolver is built from
// _meta, so _meta must stay declared before it.
Translations::Translations(AppLocale locale, TranslationOverrides overrides,
                           CardinalResolver cardinalResolver, const i18n::LocaleTable* table)
    : TranslationsRootEn(static_cast<const i18n::TranslationLookup&>(*this)),
      _meta{locale, std::move(overrides), std::move(cardinalResolver)},
      _table(table ? *table : *i18n::kLocaleTables[static_cast<std::size_t>(locale)]),
      _resolver(_meta.cardinalResolver ? _meta.cardinalResolver
                                       : builtInCardinalResolver(languageCode(locale))) {
  // Without overrides the vector stays empty, which pattern checks before it indexes.
  if (_meta.overrides.empty()) return;
  _overridden.resize(i18n::kTextKeyCount);
  for (const auto& [path, value] : _meta.overrides) {
    const auto key = keyOfPath(path);
    // An unknown path is skipped without an error, as are lists and plurals below.
    if (!key) continue;
    const i18n::KeyInfo& k = keyInfo(*key);
    if (k.kind != KeyKind::text && k.kind != KeyKind::link) continue;
    _overridden[static_cast<std::size_t>(*key)] = markParameters(value, k);
  }
}

const i18n::TableEntry& Translations::entry(TextKey key) const {
  const auto index = static_cast<std::size_t>(key);
  const i18n::TableEntry& own = _table.entries[index];
  if (own.kind != EntryKind::absent) return own;
  return i18n::kLocaleTables[0]->entries[index];
}

// The view may point into _overridden, so it must not outlive this object. Overrides are tested at
// every step: overriding a link's target changes what the link shows, and overriding the link
// itself cuts it off from the target.
std::string_view Translations::pattern(TextKey key) const {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    const auto index = static_cast<std::size_t>(key);
    if (!_overridden.empty() && _overridden[index]) return *_overridden[index];
    const i18n::TableEntry& e = entry(key);
    if (e.kind != EntryKind::link) return e.text ? std::string_view(e.text) : std::string_view();
    key = e.link;
  }
  throw std::logic_error("Translation links form a cycle");
}

std::string_view Translations::text(TextKey key) const {
  return pattern(key);
}

std::string Translations::format(TextKey key, std::initializer_list<std::string> args) const {
  return fill(pattern(key), args.begin(), args.size());
}

std::string Translations::plural(TextKey key, std::int64_t n,
                                 std::initializer_list<std::string> args) const {
  const i18n::TableEntry& e = entry(key);
  PluralForms forms{};
  for (std::size_t i = 0; i < forms.size() && i < e.itemCount; ++i) forms[i] = e.items[i];
  // The rule may name a form the language does not supply: with only one and other present, a
  // count that falls under few shows other.
  const char* form = selectPluralForm(forms, _resolver(n), n);
  if (!form) return std::to_string(n);
  // The count is parameter 0; the others follow it.
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(std::to_string(n));
  all.insert(all.end(), args.begin(), args.end());
  return fill(form, all.data(), all.size());
}

std::vector<std::string> Translations::list(TextKey key) const {
  const i18n::TableEntry& e = entry(key);
  return std::vector<std::string>(e.items, e.items + e.itemCount);
}

std::string_view keyPath(TextKey key) {
  return keyInfo(key).path;
}

std::optional<TextKey> keyOfPath(std::string_view path) {
  // Built on the first call and shared by later ones. The map's keys are views of the path strings
  // in kKeyInfos, not copies.
  static const auto index = [] {
    std::unordered_map<std::string_view, TextKey> map;
    for (std::size_t i = 0; i < i18n::kTextKeyCount; ++i) {
      map.emplace(i18n::kKeyInfos[i].path, static_cast<TextKey>(i));
    }
    return map;
  }();
  const auto it = index.find(path);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace zt::app
