/*
 * Decodes UTF-8 one code point at a time; trimming, lower-casing and validation are all loops over
 * that one decoder. They differ in what they do with a byte it refuses: trim stops there, toLower
 * copies it, and isValidUtf8 returns false. Text passes through as views, and a new string is
 * built just for the lower-cased result.
 */
#include "app/provider/chat/store/chat_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

namespace zt::app::chat_text {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

// The code point at `pos`, or nothing for a byte that does not start valid UTF-8.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80 for two bytes), values past
  // the last code point, and surrogates.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// The case tables of glibc's built-in UTF-8 locale, independent of the process's locale.
locale_t utf8Locale() {
  // Created once, on first use, and kept for the life of the process; a failed creation is kept as
  // well.
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

char32_t lowerOf(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  const locale_t locale = utf8Locale();
  // Without the locale, letters outside ASCII stay as they are, so search then ignores case for
  // ASCII letters alone.
  if (locale == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale));
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto decoded = decodeAt(text, start);
    if (!decoded || !isWhiteSpace(decoded->codePoint)) break;
    start += decoded->length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t pos = end - 1;
    while (pos > start && (static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80) --pos;
    const auto decoded = decodeAt(text, pos);
    // The decoded length must reach exactly to the end. For the bytes 20 80 the step back lands on
    // the blank, whose length 1 does not cover the stray 80, so both bytes are kept.
    if (!decoded || pos + decoded->length != end || !isWhiteSpace(decoded->codePoint)) break;
    end = pos;
  }
  return text.substr(start, end - start);
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decodeAt(text, pos);
    if (!decoded) {
      out += text[pos++];
      continue;
    }
    // The lower-case form may take fewer bytes (the Kelvin sign has three, its "k" one), so
    // offsets in the result need not match those in the input.
    encode(lowerOf(decoded->codePoint), out);
    pos += decoded->length;
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decodeAt(text, pos);
    if (!decoded) return false;
    pos += decoded->length;
  }
  return true;
}

}  // namespace zt::app::chat_text
