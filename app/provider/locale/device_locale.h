#pragma once
// The device's language as the system reports it, with deprecated codes replaced.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider/locale/app_locale.h"
#include "platform/prefs/settings_location.h"

namespace zt::app {

struct DeviceLocale {
  std::string languageCode;  // "de", "zh"
  std::string scriptCode;    // "Hant", or empty
  std::string countryCode;   // "AT", or empty
  bool operator==(const DeviceLocale&) const = default;
};

// "iw" reads as "he", "in" as "id" ...; regions BU, DD, FX, TP, YD, ZR as MM, DE, FR, TL, YE, CD.
DeviceLocale normalizeDeviceLocale(DeviceLocale locale);

// The supported locale that best matches a device locale.
AppLocale chooseForDevice(const DeviceLocale& locale);

// A POSIX locale name ("de_AT.UTF-8@euro", "zh_Hant_TW"); nothing for "C", "POSIX" or text
// that names no language.
std::optional<DeviceLocale> parsePosixLocale(std::string_view name);

// The system's preferred locales from LC_ALL, LC_MESSAGES and LANG, the first one set.
using platform::prefs::EnvLookup;
std::vector<DeviceLocale> environmentDeviceLocales(
    const EnvLookup& env = platform::prefs::processEnvironment);

}  // namespace zt::app
