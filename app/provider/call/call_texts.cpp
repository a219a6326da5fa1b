/*
 * Builds the call lines shown to the user, picking Chinese or English from the locale of the table
 * passed in. A peer's refusal is reduced to a trimmed, lower-cased form for matching only, and a
 * finished call's line joins a media prefix with a duration worked out from two millisecond times.
 * Nothing is kept between calls, so a language change takes effect with the next table.
 */
#include "app/provider/call/call_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/provider/locale/translations.h"

namespace zt::app {

namespace {

// The casts to unsigned char matter: isspace and tolower are undefined for negative values, which
// UTF-8 bytes can give where char is signed.
std::string trimmedLower(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The call status texts are translated for simplified Chinese only.
bool statusInChinese(const Translations& table) {
  return table.meta().locale == AppLocale::zhCn;
}

// Wider than statusInChinese: a zhHk user reads the unanswered text in Chinese but "Call declined"
// in English.
bool anyChinese(const Translations& table) {
  const AppLocale locale = table.meta().locale;
  return locale == AppLocale::zhCn || locale == AppLocale::zhHk || locale == AppLocale::zhTw;
}

std::string twoDigits(std::int64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
  return text;
}

}  // namespace

bool isBusyMessage(std::string_view text) {
  const std::string lower = trimmedLower(text);
  return !lower.empty() && lower.find("busy") != std::string::npos;
}

std::string normalizeDeclineReason(const std::optional<std::string>& reason,
                                   const Translations& table) {
  const std::string lower = trimmedLower(reason.value_or(""));
  if (lower.empty() || lower == "declined" || lower == "declined by callee." ||
      lower == "declined by remote peer.") {
    return statusInChinese(table) ? "通话已拒绝" : "Call declined";
  }
  if (isBusyMessage(lower)) return std::string(table.sendPage.busy());
  // A non-empty lower means reason holds a value. The original goes back, with its case and outer
  // blanks intact.
  return *reason;
}

std::string callUnansweredMessage(const Translations& table) {
  return anyChinese(table) ? "对方未接听" : "The recipient did not answer.";
}

// 3675 seconds give 1 hour, 1 minute and 15 seconds, so "01:01:15". Hours are padded but not cut,
// so 100 hours print three digits.
std::string formatCallDuration(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  const std::int64_t hours = s / 3600;
  const std::string minutesSeconds = twoDigits((s % 3600) / 60) + ":" + twoDigits(s % 60);
  return hours == 0 ? minutesSeconds : twoDigits(hours) + ":" + minutesSeconds;
}

std::string buildCallEndedSummary(std::int64_t endedAt, const CallSessionState& session,
                                  const Translations& table) {
  const bool video = session.mediaType == CallMediaType::video;
  const bool chinese = statusInChinese(table);
  const std::string prefix = video ? (chinese ? "视频通话 · " : "Video call · ")
                                   : (chinese ? "语音通话 · " : "Audio call · ");
  // Without connectedAt the difference is 0 and the line ends in "00:00"; a clock that ran
  // backwards gives the same. 75999 ms are cut to 75 s, "01:15".
  const std::int64_t millis =
      std::clamp<std::int64_t>(endedAt - session.connectedAt.value_or(endedAt), 0, 2147483648LL);
  return prefix + formatCallDuration(millis / 1000);
}

}  // namespace zt::app
