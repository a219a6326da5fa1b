/*
 * Reads the device's language from environment variables and maps it to a supported locale.
 * environmentDeviceLocales picks one variable and parsePosixLocale splits it, leaving deprecated
 * codes as they are. chooseForDevice replaces those codes before it matches.
 */
#include "app/provider/locale/device_locale.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zt::app {
namespace {

constexpr std::pair<std::string_view, std::string_view> kDeprecatedLanguages[] = {
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
constexpr std::pair<std::string_view, std::string_view> kDeprecatedRegions[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};

// The comparison is exact and case-sensitive, and a code without an entry stays unchanged.
template <std::size_t N>
void replace(std::string& code, const std::pair<std::string_view, std::string_view> (&table)[N]) {
  for (const auto& [old, now] : table) {
    if (code == old) {
      code = now;
      return;
    }
  }
}

// Empty text fails. The cast is needed because the character tests are undefined for negative char
// values.
bool allOf(std::string_view s, int (*test)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [test](char c) { return test(static_cast<unsigned char>(c)); });
}

}  // namespace

DeviceLocale normalizeDeviceLocale(DeviceLocale locale) {
  replace(locale.languageCode, kDeprecatedLanguages);
  replace(locale.countryCode, kDeprecatedRegions);
  return locale;
}

AppLocale chooseForDevice(const DeviceLocale& locale) {
  // Without this step "in" would miss the Indonesian row, which is listed as "id".
  const DeviceLocale n = normalizeDeviceLocale(locale);
  return chooseSupportedLocale(n.languageCode, n.scriptCode, n.countryCode);
}

std::optional<DeviceLocale> parsePosixLocale(std::string_view name) {
  // Drops the encoding and modifier: "de_AT.UTF-8@euro" becomes "de_AT".
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  DeviceLocale out;
  std::size_t start = 0;
  // For "de_AT" start goes 0, 3, 6 and the loop ends past size 5. A trailing separator gives one
  // empty last piece, which is ignored.
  for (int part = 0; start <= name.size(); ++part) {
    const auto end = std::min(name.find_first_of("_-", start), name.size());
    const auto piece = name.substr(start, end - start);
    if (part == 0) {
      if (!allOf(piece, std::isalpha)) return std::nullopt;
      for (char c : piece) out.languageCode.push_back(static_cast<char>(std::tolower(c)));
    } else if (piece.size() == 4 && allOf(piece, std::isalpha) && out.countryCode.empty()) {
      // Four letters count as a script only before a region is set: "zh_Hant_TW" gives Hant, then
      // TW.
      out.scriptCode = piece;
    } else if (!piece.empty()) {
      out.countryCode = piece;
    }
    start = end + 1;
  }
  return out;
}

std::vector<DeviceLocale> environmentDeviceLocales(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    // The first non-empty variable decides alone: LC_ALL=C gives an empty list even if LANG names
    // German.
    if (auto parsed = parsePosixLocale(*value)) return {*parsed};
    return {};
  }
  return {};
}

}  // namespace zt::app
