#pragma once
// The default alias: "<owner>的<device label>", or "我的<device label>" without an owner name;
// and recognition of the adjective-and-fruit aliases that older versions generated.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/prefs/settings_location.h"

namespace zt::app {

// The platform's own device model; its label gets the word for computer appended.
inline constexpr const char* kPlatformDeviceModel = "Linux";

// The alias-generator texts of one language.
struct AliasGeneratorTexts {
  std::vector<std::string> adjectives;
  std::vector<std::string> fruits;
  std::function<std::string(const std::string& adjective, const std::string& fruit)> combination;
};

const AliasGeneratorTexts& englishAliasGeneratorTexts();

// Reads USERNAME, then USER, through `getEnv` (defaults to the process environment).
using platform::prefs::EnvLookup;
std::optional<std::string> readSystemOwnerName(const EnvLookup& getEnv = {});
std::optional<std::string> normalizeOwnerName(const std::optional<std::string>& text);

std::string buildDefaultDeviceLabel(const std::optional<std::string>& deviceModel);
std::string generateDefaultAlias(const std::optional<std::string>& deviceModel,
                                 const EnvLookup& getEnv = {});

bool looksLikeGeneratedRandomAlias(const std::string& alias, const AliasGeneratorTexts& texts);

// Blanks trimmed on both sides (space, tab, CR, LF, FF, VT).
std::string trimmed(const std::string& text);

}  // namespace zt::app
