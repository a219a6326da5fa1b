/*
 * Builds the default device name from the system's user name and the device model, and recognises
 * names put together from an adjective and a fruit. The owner comes from the environment and is
 * reduced to a bare account name; the label comes from the model or the platform's fallback.
 * generateDefaultAlias joins the two. Blank input counts as absent throughout, so a blank variable
 * or model leads to the next choice and not to an empty part of the name.
 */
#include "app/util/default_alias.h"


namespace zt::app {
namespace {

constexpr const char* kOwnDeviceJoiner = "的";
constexpr const char* kMyDevicePrefix = "我的";
constexpr const char* kComputerSuffix = " 电脑";

// The result has at least one part, so front() and back() are valid on it. A separator at the end
// gives an empty last part: "a@" becomes "a" and "".
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

// Works on bytes, which suits UTF-8 text: the blanks are ASCII and cannot occur inside a
// multi-byte character.
std::string trimmed(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

const AliasGeneratorTexts& englishAliasGeneratorTexts() {
  static const AliasGeneratorTexts texts{
      {"Adorable", "Beautiful", "Big",       "Bright",   "Clean",     "Clever",   "Cool",
       "Cute",     "Cunning",   "Determined", "Energetic", "Efficient", "Fantastic", "Fast",
       "Fine",     "Fresh",     "Good",      "Gorgeous", "Great",     "Handsome", "Hot",
       "Kind",     "Lovely",    "Mystic",    "Neat",     "Nice",      "Patient",  "Pretty",
       "Powerful", "Rich",      "Secret",    "Smart",    "Solid",     "Special",  "Strategic",
       "Strong",   "Tidy",      "Wise"},
      {"Apple", "Avocado", "Banana",    "Blackberry", "Blueberry", "Broccoli", "Carrot",
       "Cherry", "Coconut", "Grape",    "Lemon",      "Lettuce",   "Mango",    "Melon",
       "Mushroom", "Onion", "Orange",   "Papaya",     "Peach",     "Pear",     "Pineapple",
       "Potato", "Pumpkin", "Raspberry", "Strawberry", "Tomato"},
      [](const std::string& adjective, const std::string& fruit) {
        return adjective + " " + fruit;
      }};
  return texts;
}

// Each recursion works on a part without the separator just handled, so it ends. "CORP\ann@home"
// becomes "ann@home", then "ann". "CORP\" leaves an empty part and gives nullopt.
std::optional<std::string> normalizeOwnerName(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  // A domain account (DOMAIN\name) gives the part after the domain, name@domain the name.
  if (value.find('\\') != std::string::npos) return normalizeOwnerName(splitAt(value, '\\').back());
  if (value.find('@') != std::string::npos) return normalizeOwnerName(splitAt(value, '@').front());
  return value;
}

std::optional<std::string> readSystemOwnerName(const EnvLookup& getEnv) {
  for (const char* name : {"USERNAME", "USER"}) {
    // An empty getEnv means the process environment. A USERNAME that normalises to nothing does
    // not end the search; USER is still tried.
    auto value = getEnv ? getEnv(name) : platform::prefs::processEnvironment(name);
    if (auto owner = normalizeOwnerName(value)) return owner;
  }
  return std::nullopt;
}

// A missing, blank or "Linux" model gives "Linux 电脑"; another model is returned trimmed, without
// the suffix.
std::string buildDefaultDeviceLabel(const std::optional<std::string>& deviceModel) {
  std::string model = deviceModel ? trimmed(*deviceModel) : std::string();
  if (model.empty() || model == kPlatformDeviceModel) {
    return std::string(kPlatformDeviceModel) + kComputerSuffix;
  }
  return model;
}

// Owner "ann" without a model gives "ann的Linux 电脑"; without an owner it is "我的Linux 电脑".
std::string generateDefaultAlias(const std::optional<std::string>& deviceModel,
                                 const EnvLookup& getEnv) {
  auto owner = readSystemOwnerName(getEnv);
  auto label = buildDefaultDeviceLabel(deviceModel);
  return owner ? *owner + kOwnDeviceJoiner + label : kMyDevicePrefix + label;
}

// Tries each pairing through texts.combination, so word order and spacing follow the language. The
// match is exact apart from outer blanks: "Big Apple" is recognised, "big apple" and "Big Apple 2"
// are not.
bool looksLikeGeneratedRandomAlias(const std::string& alias, const AliasGeneratorTexts& texts) {
  std::string value = trimmed(alias);
  if (value.empty()) return false;
  for (const auto& adjective : texts.adjectives) {
    for (const auto& fruit : texts.fruits) {
      if (texts.combination(adjective, fruit) == value) return true;
    }
  }
  return false;
}

}  // namespace zt::app
