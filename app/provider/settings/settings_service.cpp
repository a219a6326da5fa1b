/*
 * Builds the settings state from the stored values once and turns each later change into a write
 * followed by a published copy. A setter puts its value into a named lambda, awaits the writer and
 * only then calls setState(), so an exception from the write leaves the state as it was. The plain
 * booleans and integers share one generic set(), driven by the two tables of the header; the other
 * fields have setters of their own. The two setters for device data may bring a new alias back
 * from their write and publish it together with their own field.
 */
#include "app/provider/settings/settings_service.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/provider/persistence/persistence_logger.h"
#include "platform/json/mapper.h"

namespace zt::app {
namespace {

namespace json = platform::json;

// The stored names were checked against the enumeration's names by the getters.
template <json::DescribedEnum E>
E enumOf(const std::string& name) {
  // The name is wrapped in a JSON string so that the mapper's own name lookup does the conversion.
  return json::fromJson<E>(json::Json(name));
}

// The inverse of enumOf(): the text written here is what init() converts back at the next start.
std::string nameOf(json::DescribedEnum auto value) {
  return std::string(json::enumName(value));
}

// The state field of a plain setting, or nothing when the state does not carry it.
const auto& stateTable(SettingKey<bool>) {
  // The parameter only selects the overload by its value type; which key it is does not matter
  // here.
  return kStateBooleans;
}
const auto& stateTable(SettingKey<std::int64_t>) {
  return kStateIntegers;
}

// Walks the table for the value type and compares keys. kPortSetting is found in kStateIntegers
// and gives &SettingsState::port; kQuickSaveSetting is in neither table and gives null, which
// set() turns into an exception.
template <PlainSettingValue T>
T SettingsState::*stateFieldOf(SettingKey<T> setting) {
  for (const StateSetting<T>& entry : stateTable(setting)) {
    if (entry.setting.key == setting.key) return entry.field;
  }
  return nullptr;
}

// The writes started in init() have no caller waiting for them, so their failure ends here as a
// warning and the service is built all the same.
void logNormalisationFailure(std::exception_ptr error) {
  persistenceLogger().warning("Failed to normalise the receive settings",
                              common::describeException(error));
}

}  // namespace

// init() runs while the base class is being constructed, before _persistence and _writer are set.
// It is therefore static and gets both as parameters, and writer is moved into the member only
// after init() has used it.
SettingsService::SettingsService(PersistenceService& persistence, PersistenceWriter writer)
    : Notifier(init(persistence, writer)), _persistence(persistence), _writer(std::move(writer)) {}

SettingsState SettingsService::init(PersistenceService& persistence,
                                    const PersistenceWriter& writer) {
  // The lambdas below hold this reference and may run after init() has returned, so the
  // PersistenceService has to outlive the writes started here.
  StoredSettings& s = persistence.settings();
  // One deviating value is enough to start all three writes. With quick save stored as true, quick
  // save from favourites as false and no PIN, the start writes nothing.
  if (!s.get(kQuickSaveSetting) || s.get(kQuickSaveFromFavoritesSetting) || s.getReceivePin()) {
    writer.start([&s] { s.set(kQuickSaveSetting, true); }, logNormalisationFailure);
    writer.start([&s] { s.set(kQuickSaveFromFavoritesSetting, false); }, logNormalisationFailure);
    writer.start([&s] { s.setReceivePin(std::nullopt); }, logNormalisationFailure);
  }

  SettingsState state;
  state.showToken = s.getShowToken();
  state.alias = s.getAlias();
  state.theme = enumOf<ThemeMode>(s.getTheme());
  state.colorMode = enumOf<ColorMode>(s.getColorMode());
  state.locale = s.getLocale(kSupportedLanguageTags);
  state.networkWhitelist = s.getNetworkWhitelist();
  state.networkBlacklist = s.getNetworkBlacklist();
  state.multicastGroup = s.getMulticastGroup();
  state.destination = s.getDestination();
  // Whatever the file said: no running program receives without quick save or with a PIN.
  state.quickSave = true;
  state.quickSaveFromFavorites = false;
  state.receivePin = std::nullopt;
  state.sendMode = enumOf<SendMode>(s.getSendMode());
  // Without a stored type the field keeps the value a new SettingsState starts with.
  if (auto type = s.getDeviceType()) state.deviceType = enumOf<common::DeviceType>(*type);
  state.deviceModel = s.getDeviceModel();
  // The same tables serve this loading and set(), so a setting added to one of them is both read
  // and writable without further code here.
  for (const StateSetting<bool>& entry : kStateBooleans) state.*entry.field = s.get(entry.setting);
  for (const StateSetting<std::int64_t>& entry : kStateIntegers) {
    state.*entry.field = s.get(entry.setting);
  }
  return state;
}

// Each setter builds its write as a named lambda before awaiting it: see the g++ 12 note in
// the architecture document.

template <PlainSettingValue T>
asio::awaitable<void> SettingsService::set(SettingKey<T> setting, std::type_identity_t<T> value) {
  // The body of an awaitable starts only when it is awaited, so the exception for an unknown key
  // appears at the caller's co_await, not at the plain call.
  T SettingsState::*field = stateFieldOf(setting);
  if (field == nullptr) {
    throw std::invalid_argument("Not a setting of the state: " + std::string(setting.key));
  }
  // Key and value are captured as copies, since the lambda runs off the home loop; this is
  // captured as well, so the service must live until the write is done.
  auto write = [this, setting, value] { settings().set(setting, value); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  // state() is read after the wait. If a theme change was published while this write was running,
  // a copy taken before the wait would put the old theme back.
  setState(state().with(field, value));
}

// The template is defined in this source file, so each value type used elsewhere has to be
// instantiated here; a further type would compile at the caller but not link.
template asio::awaitable<void> SettingsService::set(SettingKey<bool>, bool);
template asio::awaitable<void> SettingsService::set(SettingKey<std::int64_t>, std::int64_t);

asio::awaitable<void> SettingsService::setAlias(std::string alias) {
  // The customized mark is what setDeviceModel() and setDeviceType() ask for before they replace
  // an alias.
  auto write = [this, alias] { settings().setAlias(alias, /*customized=*/true); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::alias, std::move(alias)));
}

asio::awaitable<std::string> SettingsService::regenerateDefaultAlias() {
  // The model is copied from the state on the home loop, so the write itself does not touch the
  // state.
  auto write = [this, model = state().deviceModel] {
    return _persistence.regenerateDefaultAlias(model);
  };
  auto writing = _writer.run(std::move(write));
  std::string alias = co_await std::move(writing);
  // Copied rather than moved, because the same text is returned below.
  setState(state().with(&SettingsState::alias, alias));
  co_return alias;
}

asio::awaitable<void> SettingsService::setTheme(ThemeMode theme) {
  auto write = [this, theme] { settings().setTheme(nameOf(theme)); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::theme, theme));
}

asio::awaitable<void> SettingsService::setColorMode(ColorMode colorMode) {
  auto write = [this, colorMode] { settings().setColorMode(nameOf(colorMode)); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::colorMode, colorMode));
}

asio::awaitable<void> SettingsService::setLocale(std::optional<std::string> languageTag) {
  if (languageTag && std::find(kSupportedLanguageTags.begin(), kSupportedLanguageTags.end(),
                               *languageTag) == kSupportedLanguageTags.end()) {
    // Stored, it would read as absent at the next start while this state claimed it.
    throw std::invalid_argument("Not a supported language: " + *languageTag);
  }
  auto write = [this, languageTag] { settings().setLocale(languageTag); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::locale, std::move(languageTag)));
}

asio::awaitable<void> SettingsService::setMulticastGroup(std::string group) {
  auto write = [this, group] { settings().setMulticastGroup(group); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  // Publishing runs the change hook of settingsProvider, which hands the new group to the workers.
  // The two list setters below take the same path.
  setState(state().with(&SettingsState::multicastGroup, std::move(group)));
}

asio::awaitable<void> SettingsService::setNetworkWhitelist(
    std::optional<std::vector<std::string>> patterns) {
  auto write = [this, patterns] { settings().setNetworkWhitelist(patterns); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::networkWhitelist, std::move(patterns)));
}

asio::awaitable<void> SettingsService::setNetworkBlacklist(
    std::optional<std::vector<std::string>> patterns) {
  auto write = [this, patterns] { settings().setNetworkBlacklist(patterns); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::networkBlacklist, std::move(patterns)));
}

asio::awaitable<void> SettingsService::setDestination(std::optional<std::string> folder) {
  auto write = [this, folder] { settings().setDestination(folder); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(state().with(&SettingsState::destination, std::move(folder)));
}

asio::awaitable<void> SettingsService::setDeviceModel(std::string model) {
  // The alias question is asked at write time, after any alias write started before.
  auto write = [this, model]() -> std::optional<std::string> {
    settings().setDeviceModel(model);
    if (settings().get(kAliasCustomizedSetting)) return std::nullopt;
    return _persistence.regenerateDefaultAlias(model);
  };
  auto writing = _writer.run(std::move(write));
  std::optional<std::string> alias = co_await std::move(writing);
  // Model and alias go into one copy and one setState(), so watchers do not see the new model
  // beside the old default alias.
  SettingsState next = state().with(&SettingsState::deviceModel, std::move(model));
  if (alias) next = next.with(&SettingsState::alias, std::move(*alias));
  setState(std::move(next));
}

asio::awaitable<void> SettingsService::setDeviceType(common::DeviceType type) {
  // The type does not enter the alias text; the model does (the stored one when none is set).
  auto write = [this, type, model = state().deviceModel]() -> std::optional<std::string> {
    settings().setDeviceType(nameOf(type));
    if (settings().get(kAliasCustomizedSetting)) return std::nullopt;
    return _persistence.regenerateDefaultAlias(model);
  };
  auto writing = _writer.run(std::move(write));
  std::optional<std::string> alias = co_await std::move(writing);
  SettingsState next = state().with(&SettingsState::deviceType, type);
  // No alias came back when the user chose one: the published state then differs in the type
  // alone.
  if (alias) next = next.with(&SettingsState::alias, std::move(*alias));
  setState(std::move(next));
}

}  // namespace zt::app
