/*
 * Decides whether a text is a plain web link and shortens an address for display, using the text
 * alone and no shared state. The link check narrows in steps, from scheme to characters to host,
 * and each step relies on the ones before it.
 */
#include "app/model/server/receive_offer.h"

#include <algorithm>
#include <cctype>

namespace zt::app {

namespace {

bool isSchemeChar(unsigned char c) {
  return std::isalnum(c) || c == '+' || c == '-' || c == '.';
}

// RFC 3986 characters outside "#": unreserved, reserved (minus "#") and "%".
bool isUriChar(unsigned char c) {
  static constexpr std::string_view kOther = "-._~:/?[]@!$&'()*+,;=%";
  return std::isalnum(c) || kOther.find(char(c)) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for a negative char, which a
  // non-ASCII byte can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

bool isWebLink(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = text.substr(0, colon);
  // scheme[0] exists because a colon at position 0 was refused above.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return isSchemeChar(static_cast<unsigned char>(c)); }))
    return false;
  const std::string s = lower(scheme);
  if (s != "http" && s != "https") return false;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return isUriChar(static_cast<unsigned char>(c)); }))
    return false;  // also rejects "#": a fragment makes it a message
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  // For "//a.b/x" the search from 2 stops at 5, so 3 characters, "a.b", are taken. With no "/" or
  // "?" the count stays huge and substr cuts it at the end.
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?", 2) - 2);
  // Skips user information before "@". Without one, npos + 1 wraps to 0 and the whole authority is
  // kept.
  const std::string_view host = authority.substr(authority.find('@') + 1);
  return !host.empty() && host[0] != ':';
}

std::string visualId(std::string_view address) {
  const auto dot = address.rfind('.');
  return std::string(dot == std::string_view::npos ? address : address.substr(dot + 1));
}

}  // namespace zt::app
