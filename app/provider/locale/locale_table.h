#pragma once
// The shape of the generated translation tables (app/gen, from app/i18n): one entry per key and
// locale. An absent entry falls back to English; a link names the key whose text it shows.

#include <cstdint>

#include "app/gen/strings_keys.g.h"

namespace zt::app::i18n {

// What a key is, fixed by the English file.
enum class KeyKind : std::uint8_t { text, link, list, plural };

struct KeyParam {
  const char* name;
  bool isInt;
};

struct KeyInfo {
  const char* path;  // "general.cancel"
  KeyKind kind;      // as declared in English (a locale may turn a text into a link)
  const KeyParam* params;
  std::uint8_t paramCount;
};

enum class EntryKind : std::uint8_t { absent, text, link, list, plural };

// Texts are UTF-8; a parameter appears in them as kParamMark followed by '0' + its index.
inline constexpr char kParamMark = '\x01';

struct TableEntry {
  EntryKind kind = EntryKind::absent;
  const char* text = nullptr;
  TextKey link{};
  // A list's words, or a plural's six forms (zero, one, two, few, many, other; absent ones null).
  const char* const* items = nullptr;
  std::uint16_t itemCount = 0;
};

struct LocaleTable {
  const char* name;
  const TableEntry* entries;  // kTextKeyCount of them
};

extern const KeyInfo kKeyInfos[kTextKeyCount];
// In the order of AppLocale; index 0 is English, which has every entry.
extern const LocaleTable* const kLocaleTables[kLocaleTableCount];

}  // namespace zt::app::i18n
