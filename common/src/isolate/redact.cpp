/*
 * Copies the text one character at a time and, after each '?' or '&', checks whether a listed
 * field name and '=' follow, ignoring ASCII case; the value is then skipped and three stars are
 * written instead.
 */
#include "common/src/isolate/redact.h"

#include <array>

namespace zt::common {

namespace {

constexpr std::array<std::string_view, 2> kSecretFields = {"pin", "token"};

bool endsField(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '"' || c == '\'';
}

}  // namespace

std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
    for (std::string_view field : kSecretFields) {
      // Also keeps the index of '=' inside the text: in "?pin" nothing follows the name, so it is
      // copied unchanged.
      if (text.size() - i <= field.size() || text[i + field.size()] != '=') continue;
      bool same = true;
      for (std::size_t k = 0; k < field.size(); ++k) {
        const char a = text[i + k];
        if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != field[k]) same = false;
      }
      if (!same) continue;
      out.append(text.substr(i, field.size() + 1));
      i += field.size() + 1;
      while (i < text.size() && !endsField(text[i]) && text[i] != '\n') ++i;
      // The character that ended the value is left for the outer loop, so an '&' opens the next
      // field: "?pin=12&token=x" becomes "?pin=***&token=***".
      out += "***";
      break;
    }
  }
  return out;
}

}  // namespace zt::common
