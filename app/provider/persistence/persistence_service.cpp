#include "app/provider/persistence/persistence_service.h"

#include <algorithm>

#include "app/provider/persistence/persistence_logger.h"
#include "app/provider/persistence/store_migration.h"
#include "platform/crypto/security_context.h"
#include "platform/crypto/uuid.h"
#include "platform/prefs/shared_preferences_file.h"

namespace zt::app {
namespace {

namespace prefs = platform::prefs;
namespace crypto = platform::crypto;

constexpr std::string_view kInitialColorMode = "zentrove";
constexpr std::string_view kSystemColorMode = "system";

bool isValidColorMode(const std::string& name, bool dynamicColorsAvailable) {
  if (name == kSystemColorMode) return dynamicColorsAvailable;
  return std::find(kColorModeNames.begin(), kColorModeNames.end(), name) != kColorModeNames.end();
}

void initAlias(prefs::Preferences& prefs, const AliasGeneratorTexts& texts,
               const prefs::EnvLookup& env) {
  auto alias = prefs.getString(kAliasKey);
  auto customized = prefs.getBool(kAliasCustomizedKey);
  bool blank = !alias || trimmed(*alias).empty();
  bool generatedByOldVersion = !blank && !customized && looksLikeGeneratedRandomAlias(*alias, texts);
  if (blank || generatedByOldVersion) {
    // On a first start the raw platform model names the device.
    prefs.setString(kAliasKey, generateDefaultAlias(std::string(kPlatformDeviceModel), env));
    prefs.setBool(kAliasCustomizedKey, false);
  } else if (!customized) {
    prefs.setBool(kAliasCustomizedKey, true);
  }
}

}  // namespace

PersistenceService::PersistenceService(std::unique_ptr<prefs::Preferences> prefs,
                                       bool firstAppStart, bool portable,
                                       std::filesystem::path settingsFile, prefs::EnvLookup env)
    : _prefs(std::move(prefs)),
      _settings(*_prefs),
      _firstAppStart(firstAppStart),
      _portable(portable),
      _settingsFile(std::move(settingsFile)),
      _env(std::move(env)) {}

std::unique_ptr<PersistenceService> PersistenceService::initialize(PersistenceInitOptions options) {
  auto folder = options.executableFolder ? *options.executableFolder : prefs::executableFolder();
  std::shared_ptr<prefs::SharedPreferencesFile> store =
      prefs::chooseSettingsStore(folder, options.env, persistenceNoticeSink());
  const bool portable = prefs::isPortableStore(*store);
  auto settingsFile = store->file();
  auto preferences = std::make_unique<prefs::Preferences>(store);

  bool firstStart = applyStoreMigration(*preferences, portable, [&] {
    if (options.enableContextMenu) options.enableContextMenu();
  });

  if (!preferences->containsKey(kShowTokenKey)) {
    preferences->setString(kShowTokenKey, crypto::generateUuidV4());
  }

  const AliasGeneratorTexts& aliasTexts =
      options.aliasTexts ? *options.aliasTexts : englishAliasGeneratorTexts();
  initAlias(*preferences, aliasTexts, options.env);

  if (!preferences->containsKey(kSecurityContextKey)) {
    auto context = options.generateSecurityContext ? options.generateSecurityContext()
                                                   : crypto::generateSecurityContext();
    preferences->setString(kSecurityContextKey, crypto::toJson(context).dump());
  }

  auto color = preferences->getString(kColorKey);
  if (!color || !isValidColorMode(*color, options.dynamicColorsAvailable)) {
    preferences->setString(kColorKey, kInitialColorMode);
  }

  return std::unique_ptr<PersistenceService>(new PersistenceService(
      std::move(preferences), firstStart, portable, std::move(settingsFile), options.env));
}

crypto::StoredSecurityContext PersistenceService::securityContext() const {
  return crypto::storedSecurityContextFromJson(
      nlohmann::ordered_json::parse(_settings.getSecurityContext()));
}

std::string PersistenceService::regenerateDefaultAlias(
    const std::optional<std::string>& deviceModel) {
  auto model = deviceModel ? deviceModel : _settings.getDeviceModel();
  auto alias = generateDefaultAlias(model, _env);
  _settings.setAlias(alias, /*customized=*/false);
  return alias;
}

}  // namespace zt::app
