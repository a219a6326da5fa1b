/*
 * Maps a raw error text to a short translated sentence. The text is trimmed and lowered, then
 * tested against groups of fragments from top to bottom, and the first group that matches decides.
 * A text that matches none is returned trimmed, unless it is too long or carries a mark of
 * internal wording. The other two overloads only supply the current table or the exception's text.
 */
#include "app/provider/locale/ui_message.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string>

#include "app/provider/locale/locale_settings.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

// Longer texts are never shown as they are; counted in characters, so a non-Latin text is
// not cut off at a third of the length.
constexpr std::size_t kMaxShownLength = 120;

// Beside the usual socket words, what our HTTP client writes into its connection errors
// ("Cannot connect to ...", "Request to ... failed while writing: ...").
constexpr std::array<std::string_view, 10> kNetworkFragments = {
    "socketexception",      "sendrequest",  "cannot connect to",  "cannot resolve",
    "connection closed by", "failed while", "failed host lookup", "connection refused",
    "certificate",          "handshake"};
// Our HTTP client's status errors read "HTTP status 500 returned by ...".
constexpr std::string_view kHttpClientMarker = "http status";

std::string trim(std::string_view text) {
  // isspace needs the value of an unsigned char; a plain char can be negative for the bytes of a
  // non-ASCII letter.
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  // The backward search stops at begin, so a text of nothing but spaces gives an empty string.
  auto end =
      std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(begin), space).base();
  return std::string(begin, end);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

template <typename Fragments>
bool containsAny(const std::string& text, const Fragments& fragments) {
  return std::any_of(std::begin(fragments), std::end(fragments),
                     [&](std::string_view f) { return text.find(f) != std::string::npos; });
}
// The template cannot deduce its type from a braced list, hence this overload. The explicit
// template argument matters: without it the call would pick this same function and never end.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> fragments) {
  return containsAny<std::initializer_list<std::string_view>>(text, fragments);
}

// UTF-8 code points: every byte but the continuation bytes starts one.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

bool contains(const std::string& text, std::string_view fragment) {
  return text.find(fragment) != std::string::npos;
}

}  // namespace

std::string simplifyUiMessage(std::string_view errorText) {
  // The sentence is a copy in the language current at this call; a later change of language does
  // not alter it.
  return simplifyUiMessage(errorText, t());
}

std::string simplifyUiMessage(std::string_view errorText, const Translations& texts) {
  const auto& m = texts.general.shortMessages;
  const std::string trimmed = trim(errorText);
  if (trimmed.empty()) return std::string(m.actionFailed());
  // Used for matching only, as the fragments are in lower case; trimmed keeps the original letters
  // for showing.
  const std::string text = lower(trimmed);

  if (containsAny(text, {"call preflight failed", "network reachability", "no reachable lan"}))
    return std::string(texts.chatCall.shortMessages.callStartFailed());
  if (containsAny(text, {"screen sharing", "getdisplaymedia", "notsupportederror",
                         "no desktop source available"}))
    return std::string(m.screenShareUnsupported());
  // The two devices come before the plain permission test, which would otherwise take their texts.
  if (contains(text, "microphone") && contains(text, "permission"))
    return std::string(m.microphonePermissionRequired());
  if (contains(text, "camera") && contains(text, "permission"))
    return std::string(m.cameraPermissionRequired());
  if (contains(text, "permission")) return std::string(m.permissionRequired());
  // Ahead of the pin test, so "Wrong PIN, too many attempts" reads as a busy device and not as a
  // request for a PIN.
  if (containsAny(text, {"busy", "another receive flow", "too many attempts"}))
    return std::string(m.otherDeviceBusy());
  if (contains(text, "pin")) return std::string(m.pinRequired());
  // Ahead of the network group, so "Handshake timed out" counts as a timeout.
  if (containsAny(text, {"timeout", "timed out"})) return std::string(m.requestTimedOut());
  if (containsAny(text, kNetworkFragments)) return std::string(m.networkFailed());
  // "HTTP status 404 returned by ..." ends here; the same text with 500 goes on to the marker test
  // and becomes actionFailed.
  if (containsAny(text, {"404", "does not support", "not support"}))
    return std::string(m.unsupportedVersion());
  // Comes after the fragment groups, so a long text with a known fragment still gets its specific
  // sentence.
  if (characterCount(trimmed) > kMaxShownLength) return std::string(m.actionFailed());
  if (containsAny(text, {kHttpClientMarker, std::string_view("bad state"),
                         std::string_view("stack trace")}))
    return std::string(m.actionFailed());
  return trimmed;
}

std::string simplifyUiMessage(const std::exception_ptr& error) {
  return simplifyUiMessage(common::describeException(error));
}

}  // namespace zt::app
