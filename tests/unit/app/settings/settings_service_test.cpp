/*
 * Exercises the settings service from the stored file to the in-memory state and on to the
 * workers' snapshot. A typical test puts zt_ keys in the file, calls start(), runs a setter
 * coroutine to completion and then compares the whole SettingsState and the file members with what
 * it expects. The fixture holds what the steps share: the file, the event loop, the container and
 * the list of published snapshots. The order matters: the file has to be filled before start(),
 * and a setter has to write before it publishes. Behaviour that differs only by key or value is
 * kept in case tables, which feed parameterised tests.
 */
#include "app/provider/settings/settings_service.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/provider/settings/settings_provider.h"
#include "platform/json/mapper.h"
#include "services_fixture.h"

namespace zt::app {
namespace {

using common::DeviceType;
using testing::Json;
using testing::PrintTo;
using testing::ServicesFixture;

// The alias expected when the file holds no device model. The part up to 的 stays the same and the
// rest gives way to a stored model, so "Studio PC" turns it into "alice的Studio PC" in the cases
// further down.
constexpr const char* kDefaultAlias = "alice的Linux 电脑";

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so this keeps the
// single tests apart from the parameterised suites.
class SettingsServiceTest : public ServicesFixture {};

// ---- start normalisation -------------------------------------------------------------------

struct NormalisationCase {
  // Also becomes the suffix of the generated test name, so GoogleTest requires it to be unique
  // within its suite and made of letters, digits or underscores only.
  const char* name;
  // Members put in the file before start(); a key left out here is a key the service finds absent.
  Json stored;
  // Null can mark absence because no case expects a literal null to be stored.
  Json expectedKeys;  // the three keys afterwards; null: absent
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const NormalisationCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface is used instead of TestWithParam because ServicesFixture already brings in
// the GoogleTest Test base, and TestWithParam would add a second one.
class StartNormalisationTest : public ServicesFixture,
                               public ::testing::WithParamInterface<NormalisationCase> {};

// Two results are checked apart. In memory, quick save is on, its favourites variant is off and
// there is no pin, whatever was stored. In the file, the three keys are mended as a group, and
// only if a stored value departs from that form.
TEST_P(StartNormalisationTest, FileGetsQuickSaveOnlyWhenItWasOffAndStateAlwaysHasIt) {
  // Must come before start(), which builds the state from what the file holds at that moment.
  writeSettings(GetParam().stored);
  start();
  const SettingsState& state = settingsState();
  EXPECT_TRUE(state.quickSave);
  EXPECT_FALSE(state.quickSaveFromFavorites);
  EXPECT_EQ(state.receivePin, std::nullopt);

  // Start-up does not promise that its corrections are in the file yet, so pending writes are
  // finished before the file is inspected.
  drainWrites();
  Json members = fileMembers();
  for (const auto& [key, expected] : GetParam().expectedKeys.items()) {
    if (expected.is_null()) {
      EXPECT_FALSE(members.contains(key)) << key;
    } else {
      // value() with a null default makes a missing key compare as null, so the case fails with
      // the key's name instead of throwing.
      EXPECT_EQ(members.value(key, Json()), expected) << key;
    }
  }
}

// One departure is enough to rewrite the group. In PinAlone quick save is already on, yet the
// stored pin, though empty, counts as present: the pin key goes and the favourites key appears as
// false. In OnlyFromFavoritesOn the absent quick-save key is written as true. With NothingStored
// the file stays without all three keys while the state still reports quick save as on.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartNormalisationTest,
    ::testing::Values(NormalisationCase{"QuickSaveOffWithPin",
                                        {{"zt_quick_save", false}, {"zt_receive_pin", "1234"}},
                                        {{"zt_quick_save", true},
                                         {"zt_quick_save_from_favorites", false},
                                         {"zt_receive_pin", nullptr}}},
                      NormalisationCase{"OnlyFromFavoritesOn",
                                        {{"zt_quick_save_from_favorites", true}},
                                        {{"zt_quick_save", true},
                                         {"zt_quick_save_from_favorites", false},
                                         {"zt_receive_pin", nullptr}}},
                      NormalisationCase{"PinAlone",
                                        {{"zt_quick_save", true}, {"zt_receive_pin", ""}},
                                        {{"zt_quick_save", true},
                                         {"zt_quick_save_from_favorites", false},
                                         {"zt_receive_pin", nullptr}}},
                      // Nothing to mend: nothing is written, so absent keys stay absent.
                      NormalisationCase{"AlreadyNormal",
                                        {{"zt_quick_save", true}},
                                        {{"zt_quick_save", true},
                                         {"zt_quick_save_from_favorites", nullptr},
                                         {"zt_receive_pin", nullptr}}},
                      NormalisationCase{"NothingStored",
                                        Json::object(),
                                        {{"zt_quick_save", nullptr},
                                         {"zt_quick_save_from_favorites", nullptr},
                                         {"zt_receive_pin", nullptr}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the state built from the file ---------------------------------------------------------

struct StartStateCase {
  const char* name;
  Json stored;
  // A function rather than an expected state, so that a case can look at just the fields its
  // stored keys concern and need not predict the token.
  std::function<void(const SettingsState&)> check;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const StartStateCase& c, std::ostream* os) {
  *os << c.name;
}

class StartStateTest : public ServicesFixture,
                       public ::testing::WithParamInterface<StartStateCase> {};

// Covers reading only: no setter runs, so what the check sees comes from the stored members, the
// defaults and the start-up step.
TEST_P(StartStateTest, StateHoldsWhatTheGettersAnswer) {
  writeSettings(GetParam().stored);
  start();
  GetParam().check(settingsState());
}

// The cases separate three inputs that are easy to confuse: a key that is absent, a key whose
// value is not recognised, and a key holding an empty but valid list. The first two give the
// default, the third is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartStateTest,
    ::testing::Values(StartStateCase{"FreshFileDefaults", Json::object(),
                                     [](const SettingsState& s) {
                                       // Only checked for being present, since the case has no
                                       // stored token to compare with.
                                       EXPECT_FALSE(s.showToken.empty());
                                       EXPECT_EQ(s.alias, kDefaultAlias);
                                       EXPECT_EQ(s.theme, ThemeMode::system);
                                       EXPECT_EQ(s.colorMode, ColorMode::zentrove);  // set at start
                                       // For optional fields an absent key shows as nullopt and
                                       // not as an empty string or list; the setters further down
                                       // rely on the same distinction.
                                       EXPECT_EQ(s.locale, std::nullopt);
                                       EXPECT_EQ(s.port, 51516);
                                       EXPECT_EQ(s.networkWhitelist, std::nullopt);
                                       EXPECT_EQ(s.multicastGroup, "224.0.0.167");
                                       EXPECT_EQ(s.destination, std::nullopt);
                                       EXPECT_TRUE(s.saveToGallery);
                                       EXPECT_TRUE(s.saveToHistory);
                                       EXPECT_TRUE(s.https);
                                       EXPECT_EQ(s.sendMode, SendMode::single);
                                       EXPECT_TRUE(s.saveWindowPlacement);
                                       EXPECT_TRUE(s.enableAnimations);
                                       EXPECT_EQ(s.deviceType, std::nullopt);
                                       EXPECT_EQ(s.deviceModel, std::nullopt);
                                       EXPECT_EQ(s.discoveryTimeout, 500);
                                       EXPECT_FALSE(s.advancedSettings);
                                       EXPECT_FALSE(s.keepOnlineInBackground);
                                     }},
                      StartStateCase{"StoredNames",
                                     {{"zt_theme", "dark"},
                                      {"zt_color", "oled"},
                                      {"zt_send_mode", "link"},
                                      {"zt_device_type", "mobile"},
                                      {"zt_locale", "pt-BR"}},
                                     [](const SettingsState& s) {
                                       EXPECT_EQ(s.theme, ThemeMode::dark);
                                       EXPECT_EQ(s.colorMode, ColorMode::oled);
                                       EXPECT_EQ(s.sendMode, SendMode::link);
                                       EXPECT_EQ(s.deviceType, DeviceType::mobile);
                                       EXPECT_EQ(s.locale, "pt-BR");
                                     }},
                      // Names compare exactly; anything else is the absent value.
                      StartStateCase{"UnknownNames",
                                     {{"zt_theme", "Dark"},
                                      {"zt_send_mode", "LINK"},
                                      {"zt_device_type", "phone"},
                                      {"zt_locale", "pt"}},
                                     [](const SettingsState& s) {
                                       // "Dark" differs from the accepted "dark" only in its
                                       // capital, and that is enough to fall back to the default.
                                       // An unknown name is not an error at start, unlike a value
                                       // of the wrong JSON kind.
                                       EXPECT_EQ(s.theme, ThemeMode::system);
                                       EXPECT_EQ(s.sendMode, SendMode::single);
                                       EXPECT_EQ(s.deviceType, std::nullopt);
                                       // "pt" is not matched to "pt-BR" by its prefix; the locale
                                       // stays unset.
                                       EXPECT_EQ(s.locale, std::nullopt);
                                     }},
                      StartStateCase{"EmptyListIsAList",
                                     {{"zt_network_whitelist", Json::array()},
                                      {"zt_network_blacklist", {"10.*"}}},
                                     [](const SettingsState& s) {
                                       // An optional compared with a plain vector is unequal when
                                       // it holds nothing, so this fails if the stored [] were
                                       // read as "no whitelist".
                                       EXPECT_EQ(s.networkWhitelist, std::vector<std::string>{});
                                       EXPECT_EQ(s.networkBlacklist,
                                                 std::vector<std::string>{"10.*"});
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A port given as a string of digits is not converted to a number. start() has to get through, and
// the error surfaces when the provider is read, which is why only that read is wrapped in
// EXPECT_THROW.
TEST_F(SettingsServiceTest, ValueOfTheWrongKindFailsTheFirstRead) {
  writeSettings({{"zt_port", "51516"}});
  start();
  EXPECT_THROW(container->read(settingsProvider), platform::prefs::PreferenceTypeError);
}

// The text form carries the enumeration's name, "ColorMode.oled", whereas the settings file stores
// the bare "oled". Inside a whole state only the fragment is searched for, so the other fields can
// change without breaking this test.
TEST(SettingsStateTest, ColorModeTextFormNamesTheEnumeration) {
  EXPECT_EQ(platform::json::toString(ColorMode::oled), "ColorMode.oled");
  EXPECT_NE(platform::json::toString(SettingsState{.colorMode = ColorMode::yaru})
                .find("colorMode: ColorMode.yaru"),
            std::string::npos);
}

// Each optional field is given a value, even if only an empty blacklist, so that one dropped on
// the way to JSON and back shows up as a difference. Designated initialisers must follow the
// declaration order, so a new field has to be inserted at its matching place.
TEST(SettingsStateTest, EveryFieldSurvivesTheJsonMapper) {
  const SettingsState state{.showToken = "t",
                            .alias = "a",
                            .theme = ThemeMode::light,
                            .colorMode = ColorMode::yaru,
                            .locale = "de",
                            .port = 1,
                            .networkWhitelist = std::vector<std::string>{"w"},
                            .networkBlacklist = std::vector<std::string>{},
                            .multicastGroup = "g",
                            .destination = "d",
                            .saveToGallery = true,
                            .saveToHistory = true,
                            .quickSave = true,
                            .quickSaveFromFavorites = true,
                            .showCompletedTransferDialog = true,
                            .receivePin = "p",
                            .autoFinish = true,
                            .minimizeToTray = true,
                            .https = true,
                            .sendMode = SendMode::multiple,
                            .saveWindowPlacement = true,
                            .enableAnimations = true,
                            .deviceType = DeviceType::web,
                            .deviceModel = "m",
                            .shareViaLinkAutoAccept = true,
                            .discoveryTimeout = 2,
                            .advancedSettings = true,
                            .keepOnlineInBackground = true};
  const platform::json::Json written = platform::json::toJson(state);
  // One member per field listed above. Adding a field to the state changes this number, which is
  // the reminder to extend the initialiser too.
  EXPECT_EQ(written.size(), 28u);
  EXPECT_EQ(written["deviceType"], "web");
  EXPECT_EQ(platform::json::fromJson<SettingsState>(written), state);
  // The second round trip takes the default state, where optional fields set above can be empty,
  // so the mapper has to restore missing values as well as present ones.
  EXPECT_EQ(platform::json::fromJson<SettingsState>(platform::json::toJson(SettingsState{})),
            SettingsState{});
}

// ---- setters -------------------------------------------------------------------------------

using Call = std::function<asio::awaitable<void>(SettingsService&)>;
using Expect = std::function<SettingsState(SettingsState)>;

// A row describes a setter by its two effects, the file members and the change of state, so that
// SetterTest can check both with the same code.
struct SetterCase {
  const char* name;
  Json stored;
  Call call;
  Json written;   // members afterwards; null: absent
  Expect expect;  // the state before → the state after
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.name;
}

class SetterTest : public ServicesFixture, public ::testing::WithParamInterface<SetterCase> {};

// Runs for the rows of both the Simple and the DeviceModelAndType tables. A new setter needs a row
// there, not a new test body.
TEST_P(SetterTest, WritesItsKeyThenPublishesTheOneField) {
  writeSettings(GetParam().stored);
  start();
  // Has to be a copy: the call changes what settingsState() returns, and a reference would leave
  // nothing to compare with.
  const SettingsState before = settingsState();
  auto call = GetParam().call(settingsService());
  // An awaitable can only be moved, and it has to be driven to its end here, since the checks
  // below expect the setter's work to be finished.
  run(std::move(call));

  // Comparing the whole state also proves that no field other than the expected ones has moved.
  EXPECT_EQ(settingsState(), GetParam().expect(before));
  Json members = fileMembers();
  for (const auto& [key, expected] : GetParam().written.items()) {
    if (expected.is_null()) {
      EXPECT_FALSE(members.contains(key)) << key;
    } else {
      EXPECT_EQ(members.value(key, Json()), expected) << key;
    }
  }
}

// Builds the expectation for a setter that touches one field. Field and Value are deduced
// separately, so the rows spell out types such as std::int64_t{70000} or an optional string to
// match the member. with() returns a changed state and leaves the one it is called on alone.
template <class Field, class Value>
Expect replaced(Field SettingsState::*field, Value value) {
  // Captured by value because the returned function is stored in the case table and runs long
  // after replaced() has returned.
  return [field, value](SettingsState s) { return s.with(field, value); };
}

using Strings = std::vector<std::string>;

// Several rows pin down rules a change could easily break. Setting the alias keeps its blanks, "
// Desk " stays " Desk ", and also marks it as customised. The port is stored without a range
// check, so 70000 passes although a TCP port ends at 65535. Passing nullopt removes the key from
// the file, whereas an empty list is stored as [], because "no list" and "a list with no entries"
// are different settings.
INSTANTIATE_TEST_SUITE_P(
    Simple, SetterTest,
    ::testing::Values(
        SetterCase{"Alias",
                   Json::object(),
                   [](auto& s) { return s.setAlias(" Desk "); },
                   {{"zt_alias", " Desk "}, {"zt_alias_customized", true}},
                   replaced(&SettingsState::alias, std::string(" Desk "))},
        SetterCase{"Theme",
                   Json::object(),
                   [](auto& s) { return s.setTheme(ThemeMode::dark); },
                   {{"zt_theme", "dark"}},
                   replaced(&SettingsState::theme, ThemeMode::dark)},
        SetterCase{"ColorMode",
                   Json::object(),
                   [](auto& s) { return s.setColorMode(ColorMode::yaru); },
                   {{"zt_color", "yaru"}},
                   replaced(&SettingsState::colorMode, ColorMode::yaru)},
        SetterCase{"Locale",
                   Json::object(),
                   [](auto& s) { return s.setLocale("zh-TW"); },
                   {{"zt_locale", "zh-TW"}},
                   replaced(&SettingsState::locale, std::optional<std::string>("zh-TW"))},
        SetterCase{"NoLocaleRemovesTheKey",
                   {{"zt_locale", "de"}},
                   [](auto& s) { return s.setLocale(std::nullopt); },
                   {{"zt_locale", nullptr}},
                   replaced(&SettingsState::locale, std::optional<std::string>())},
        SetterCase{"PortWithoutRangeCheck",
                   Json::object(),
                   [](auto& s) { return s.set(kPortSetting, 70000); },
                   {{"zt_port", 70000}},
                   replaced(&SettingsState::port, std::int64_t{70000})},
        SetterCase{"DiscoveryTimeout",
                   Json::object(),
                   [](auto& s) { return s.set(kDiscoveryTimeoutSetting, 1200); },
                   {{"zt_timeout", 1200}},
                   replaced(&SettingsState::discoveryTimeout, std::int64_t{1200})},
        SetterCase{"MulticastGroup",
                   Json::object(),
                   [](auto& s) { return s.setMulticastGroup("224.0.0.170"); },
                   {{"zt_multicast_group", "224.0.0.170"}},
                   replaced(&SettingsState::multicastGroup, std::string("224.0.0.170"))},
        SetterCase{"Whitelist",
                   Json::object(),
                   [](auto& s) { return s.setNetworkWhitelist(Strings{"192.168.*"}); },
                   {{"zt_network_whitelist", {"192.168.*"}}},
                   replaced(&SettingsState::networkWhitelist,
                            std::optional<Strings>(Strings{"192.168.*"}))},
        SetterCase{"NoWhitelistRemovesTheKey",
                   {{"zt_network_whitelist", {"10.*"}}},
                   [](auto& s) { return s.setNetworkWhitelist(std::nullopt); },
                   {{"zt_network_whitelist", nullptr}},
                   replaced(&SettingsState::networkWhitelist, std::optional<Strings>())},
        SetterCase{"EmptyBlacklistIsStored",
                   Json::object(),
                   [](auto& s) { return s.setNetworkBlacklist(Strings{}); },
                   {{"zt_network_blacklist", Json::array()}},
                   replaced(&SettingsState::networkBlacklist, std::optional<Strings>(Strings{}))},
        SetterCase{"NoDestinationRemovesTheKey",
                   {{"zt_destination", "/srv/in"}},
                   [](auto& s) { return s.setDestination(std::nullopt); },
                   {{"zt_destination", nullptr}},
                   replaced(&SettingsState::destination, std::optional<std::string>())},
        SetterCase{"Destination",
                   Json::object(),
                   [](auto& s) { return s.setDestination("/srv/in"); },
                   {{"zt_destination", "/srv/in"}},
                   replaced(&SettingsState::destination, std::optional<std::string>("/srv/in"))},
        SetterCase{"Https",
                   Json::object(),
                   [](auto& s) { return s.set(kHttpsSetting, false); },
                   {{"zt_https", false}},
                   replaced(&SettingsState::https, false)},
        SetterCase{"MinimizeToTray",
                   Json::object(),
                   [](auto& s) { return s.set(kMinimizeToTraySetting, true); },
                   {{"zt_minimize_to_tray", true}},
                   replaced(&SettingsState::minimizeToTray, true)},
        SetterCase{"SaveWindowPlacement",
                   Json::object(),
                   [](auto& s) { return s.set(kSaveWindowPlacementSetting, false); },
                   {{"zt_save_window_placement", false}},
                   replaced(&SettingsState::saveWindowPlacement, false)},
        SetterCase{"EnableAnimations",
                   Json::object(),
                   [](auto& s) { return s.set(kEnableAnimationsSetting, false); },
                   {{"zt_enable_animations", false}},
                   replaced(&SettingsState::enableAnimations, false)},
        SetterCase{"KeepOnlineInBackground",
                   Json::object(),
                   [](auto& s) { return s.set(kKeepOnlineInBackgroundSetting, true); },
                   {{"zt_keep_online_in_background", true}},
                   replaced(&SettingsState::keepOnlineInBackground, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// Expects the model and the alias to change together, as the setter may regenerate the alias in
// the same call. Where the alias was customised, the same value is simply expected again.
Expect modelAndAlias(std::optional<std::string> model, std::string alias) {
  return [=](SettingsState s) {
    return s.with(&SettingsState::deviceModel, model).with(&SettingsState::alias, alias);
  };
}

// Counterpart for the device type; the expected alias is still derived from the model.
Expect typeAndAlias(DeviceType type, std::string alias) {
  return [=](SettingsState s) {
    return s.with(&SettingsState::deviceType, type).with(&SettingsState::alias, alias);
  };
}

// The customised flag decides whether the alias follows the device. With the flag false, setting
// the model to "Studio PC" turns "Desk" into "alice的Studio PC"; with it true, "Desk" stays. The
// flag itself is left as it was in either case, so a regenerated alias can be regenerated again
// later.
INSTANTIATE_TEST_SUITE_P(
    DeviceModelAndType, SetterTest,
    ::testing::Values(SetterCase{"ModelKeepsCustomisedAlias",
                                 {{"zt_alias", "Desk"}, {"zt_alias_customized", true}},
                                 [](auto& s) { return s.setDeviceModel("Studio PC"); },
                                 {{"zt_device_model", "Studio PC"},
                                  {"zt_alias", "Desk"},
                                  {"zt_alias_customized", true}},
                                 modelAndAlias("Studio PC", "Desk")},
                      SetterCase{"ModelRenamesDefaultAlias",
                                 {{"zt_alias", "Desk"}, {"zt_alias_customized", false}},
                                 [](auto& s) { return s.setDeviceModel("Studio PC"); },
                                 {{"zt_device_model", "Studio PC"},
                                  {"zt_alias", "alice的Studio PC"},
                                  {"zt_alias_customized", false}},
                                 modelAndAlias("Studio PC", "alice的Studio PC")},
                      // The type does not enter the alias; the stored model does.
                      SetterCase{"TypeRegeneratesDefaultAliasFromTheModel",
                                 {{"zt_alias", "Desk"},
                                  {"zt_alias_customized", false},
                                  {"zt_device_model", "Studio PC"}},
                                 [](auto& s) { return s.setDeviceType(DeviceType::server); },
                                 {{"zt_device_type", "server"},
                                  {"zt_alias", "alice的Studio PC"},
                                  {"zt_alias_customized", false}},
                                 typeAndAlias(DeviceType::server, "alice的Studio PC")},
                      SetterCase{"TypeKeepsCustomisedAlias",
                                 {{"zt_alias", "Desk"}, {"zt_alias_customized", true}},
                                 [](auto& s) { return s.setDeviceType(DeviceType::headless); },
                                 {{"zt_device_type", "headless"}, {"zt_alias", "Desk"}},
                                 typeAndAlias(DeviceType::headless, "Desk")}),
    [](const auto& info) { return std::string(info.param.name); });

// Every plain setting of the state, whatever their number: start-up reads the stored value
// into its field, and set() writes the key and publishes that field alone.
TEST_F(SettingsServiceTest, PlainSettingsStartFromTheFileAndSetTheirFieldAlone) {
  // Stores something other than the default for each table entry; a default would look right even
  // if the key were never read.
  Json stored = Json::object();
  for (const StateSetting<bool>& entry : kStateBooleans) {
    stored[std::string(entry.setting.key)] = !entry.setting.absent;
  }
  for (const StateSetting<std::int64_t>& entry : kStateIntegers) {
    // Any offset would do as long as the result is not the default: a port default of 51516 is
    // stored as 51523, and that is the value the field must start with.
    stored[std::string(entry.setting.key)] = entry.setting.absent + 7;
  }
  writeSettings(stored);
  start();
  for (const StateSetting<bool>& entry : kStateBooleans) {
    // The field is reached through the member pointer in the table entry, so a key paired with the
    // wrong field is caught here.
    EXPECT_EQ(settingsState().*entry.field, !entry.setting.absent) << entry.setting.key;
  }
  for (const StateSetting<std::int64_t>& entry : kStateIntegers) {
    EXPECT_EQ(settingsState().*entry.field, entry.setting.absent + 7) << entry.setting.key;
  }

  // The state now holds the opposite of each default, so setting the default is a real change that
  // the comparison can see.
  for (const StateSetting<bool>& entry : kStateBooleans) {
    const SettingsState before = settingsState();
    auto setting = settingsService().set(entry.setting, entry.setting.absent);
    run(std::move(setting));
    EXPECT_EQ(settingsState(), before.with(entry.field, entry.setting.absent)) << entry.setting.key;
    // The key must be there even though its value equals the default: set() stores it and does not
    // drop it. A missing key would read as null and fail.
    EXPECT_EQ(fileMembers()[std::string(entry.setting.key)], entry.setting.absent);
  }
  for (const StateSetting<std::int64_t>& entry : kStateIntegers) {
    const SettingsState before = settingsState();
    // Gives a third value, neither the default nor the one read at start. For the port that is
    // 51513, after 51516 and 51523.
    auto setting = settingsService().set(entry.setting, entry.setting.absent - 3);
    run(std::move(setting));
    EXPECT_EQ(settingsState(), before.with(entry.field, entry.setting.absent - 3))
        << entry.setting.key;
    EXPECT_EQ(fileMembers()[std::string(entry.setting.key)], entry.setting.absent - 3);
  }
}

// A boolean field missing from the table would never be read from the file: only the two
// fixed quick-save fields stay outside it.
TEST(SettingsStateTest, EveryPlainFieldIsInTheTable) {
  // Fields are recognised by their JSON type in a default state. Enumerations and optional fields
  // without a value are neither booleans nor integers, so they do not enter the counts.
  const Json fields = platform::json::toJson(SettingsState{});
  std::size_t booleans = 0;
  std::size_t integers = 0;
  for (const auto& [name, value] : fields.items()) {
    if (value.is_boolean()) ++booleans;
    if (value.is_number_integer()) ++integers;
  }
  // Adding a boolean to SettingsState without a table entry makes the left side one larger and
  // fails here; the integers are checked in the same way below.
  EXPECT_EQ(booleans, kStateBooleans.size() + 2);
  EXPECT_EQ(integers, kStateIntegers.size());
}

// set() accepts only settings that have a field in the state's tables. Both calls throw
// std::invalid_argument, and the unchanged file shows that the check comes before the write.
TEST_F(SettingsServiceTest, SettingOutsideTheStateIsRefusedBeforeWriting) {
  start();
  // Lets start-up writes settle first; one landing between the two reads of the file would look
  // like a write by the refused call.
  drainWrites();
  const SettingsState before = settingsState();
  const Json membersBefore = fileMembers();
  // Quick save does have a field, but start-up keeps it on, so it is not open to the plain setter.
  auto quickSave = settingsService().set(kQuickSaveSetting, false);
  EXPECT_THROW(run(std::move(quickSave)), std::invalid_argument);
  auto floatingCall = settingsService().set(kFloatingCallEnabledSetting, false);
  EXPECT_THROW(run(std::move(floatingCall)), std::invalid_argument);
  EXPECT_EQ(settingsState(), before);
  EXPECT_EQ(fileMembers(), membersBefore);
}

// Unlike a change of model or type, an explicit request replaces even a customised alias. The flag
// goes from true to false, so the alias follows the device again from then on.
TEST_F(SettingsServiceTest, RegenerateDefaultAliasReturnsItAndMarksItNotChosen) {
  writeSettings(
      {{"zt_alias", "Desk"}, {"zt_alias_customized", true}, {"zt_device_model", "Studio PC"}});
  start();
  auto regenerating = settingsService().regenerateDefaultAlias();
  EXPECT_EQ(run(std::move(regenerating)), "alice的Studio PC");
  EXPECT_EQ(settingsState().alias, "alice的Studio PC");
  EXPECT_EQ(fileMembers()["zt_alias_customized"], false);
}

// The write comes first, and the state and the workers' snapshot follow only if it succeeds.
// Publishing earlier would leave the running program with a value that is lost at the next start.
TEST_F(SettingsServiceTest, FailedWritePublishesNothingAndReachesTheCaller) {
  start();
  const SettingsState before = settingsState();
  const Json membersBefore = fileMembers();
  // Switched on only after the reference copies are taken, so just the three setters below meet
  // the failure.
  failWrites();

  auto settingPort = settingsService().set(kPortSetting, 1234);
  EXPECT_THROW(run(std::move(settingPort)), std::system_error);
  auto settingGroup = settingsService().setMulticastGroup("224.0.0.170");
  EXPECT_THROW(run(std::move(settingGroup)), std::system_error);
  // This setter can write the alias as well as the model, so the comparison of the file below also
  // rules out a half-applied change.
  auto settingModel = settingsService().setDeviceModel("Studio PC");
  EXPECT_THROW(run(std::move(settingModel)), std::system_error);

  EXPECT_EQ(settingsState(), before);
  EXPECT_EQ(fileMembers(), membersBefore);
  // A new multicast group would normally be dispatched, as the hook cases show, so an empty list
  // means that the hook was not reached.
  EXPECT_TRUE(published.empty());
}

// Reading and setting treat an unknown language differently: a stored "pt" is passed over as no
// locale, while setLocale("pt") throws and leaves both file and state without one.
TEST_F(SettingsServiceTest, UnsupportedLanguageIsRefusedBeforeWriting) {
  start();
  auto setting = settingsService().setLocale("pt");
  EXPECT_THROW(run(std::move(setting)), std::invalid_argument);
  EXPECT_FALSE(fileMembers().contains("zt_locale"));
  EXPECT_EQ(settingsState().locale, std::nullopt);
}

TEST_F(SettingsServiceTest, OverlappingSettersLandInTheOrderTheyStarted) {
  start();
  SettingsService& service = settingsService();
  int done = 0;
  for (std::int64_t port : {1111, 2222, 3333}) {
    // The three calls are started without waiting for one another, so they overlap on the loop.
    // The handler refers to the local counter, hence the test must not end before all three have
    // completed.
    asio::co_spawn(loop.context(), service.set(kPortSetting, port), [&](std::exception_ptr e) {
      // A null exception_ptr means that the coroutine ended normally.
      EXPECT_FALSE(e);
      ++done;
    });
  }
  runUntil([&] { return done == 3; });
  ASSERT_EQ(done, 3);
  // The last call started must win in both places. If the writes could overtake one another, the
  // file might keep 1111 or 2222 while the state says 3333.
  EXPECT_EQ(settingsState().port, 3333);
  EXPECT_EQ(fileMembers()["zt_port"], 3333);
}

// ---- the change hook -----------------------------------------------------------------------

struct HookCase {
  const char* name;
  Json stored;
  Call call;
  // Whether the call should send the workers one new snapshot; false means none at all.
  bool dispatches;
  std::optional<std::int64_t> workerTimeout{};  // a snapshot that differs from the settings
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HookCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsHookTest : public ServicesFixture, public ::testing::WithParamInterface<HookCase> {};

// The hook sends a complete snapshot, not just the changed value, and stays silent when nothing in
// the snapshot would differ.
TEST_P(SettingsHookTest, DispatchesAllFourValuesOnlyWhenTheSnapshotDiffers) {
  writeSettings(GetParam().stored);
  std::optional<SyncSettingsSnapshot> snapshot;
  if (GetParam().workerTimeout) {
    // Matches the defaults of a fresh file except for the timeout, so the timeout is the only
    // possible reason for a dispatch.
    snapshot = SyncSettingsSnapshot{std::nullopt, std::nullopt, "224.0.0.167",
                                    *GetParam().workerTimeout, getDeviceInfo()};
  }
  start(snapshot);
  auto call = GetParam().call(settingsService());
  run(std::move(call));

  if (!GetParam().dispatches) {
    // Returns here because there is no first element for the comparison below to look at.
    EXPECT_TRUE(published.empty());
    return;
  }
  // ASSERT stops the test on a wrong count, which keeps published[0] from reading an empty list.
  ASSERT_EQ(published.size(), 1u);
  const SettingsState& s = settingsState();
  // Built from the state after the call, so the hook must run once the new value is in place.
  // NewTimeout therefore expects the timeout 900 together with the stored whitelist "10.*".
  EXPECT_EQ(published[0],
            (SyncSettingsSnapshot{s.networkWhitelist, s.networkBlacklist, s.multicastGroup,
                                  s.discoveryTimeout, getDeviceInfo()}));
}

// Theme and port are not part of the snapshot, so changing them alone sends nothing. An empty
// whitelist where there was none does count as a difference, while nullopt over nullopt does not.
// In the last row the workers hold 700 and the settings 500: the theme change triggers the
// comparison, and the difference in timeout causes the dispatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsHookTest,
    ::testing::Values(
        HookCase{"SameTimeout", Json::object(),
                 [](auto& s) { return s.set(kDiscoveryTimeoutSetting, 500); }, false},
        HookCase{"NewTimeout",
                 {{"zt_network_whitelist", {"10.*"}}},
                 [](auto& s) { return s.set(kDiscoveryTimeoutSetting, 900); },
                 true},
        HookCase{"SameWhitelist",
                 {{"zt_network_whitelist", {"10.*", "192.168.*"}}},
                 [](auto& s) {
                   return s.setNetworkWhitelist(Strings{"10.*", "192.168.*"});
                 },
                 false},
        HookCase{"SameWhitelistInAnotherOrder",
                 {{"zt_network_whitelist", {"10.*", "192.168.*"}}},
                 [](auto& s) {
                   // The same two entries the other way round: lists are compared element by
                   // element, so a new order is a change and is dispatched.
                   return s.setNetworkWhitelist(Strings{"192.168.*", "10.*"});
                 },
                 true},
        HookCase{"EmptyWhitelistWhereNoneWas", Json::object(),
                 [](auto& s) { return s.setNetworkWhitelist(Strings{}); }, true},
        HookCase{"NoBlacklistWhereNoneWas", Json::object(),
                 [](auto& s) { return s.setNetworkBlacklist(std::nullopt); }, false},
        HookCase{"Blacklist", Json::object(),
                 [](auto& s) { return s.setNetworkBlacklist(Strings{"172.*"}); }, true},
        HookCase{"MulticastGroup", Json::object(),
                 [](auto& s) { return s.setMulticastGroup("224.0.0.170"); }, true},
        HookCase{"Theme", Json::object(), [](auto& s) { return s.setTheme(ThemeMode::dark); },
                 false},
        HookCase{"Port", Json::object(), [](auto& s) { return s.set(kPortSetting, 51600); }, false},
        // The comparison is with the workers' snapshot, not with the previous settings.
        HookCase{"UnrelatedChangeMendsAStaleSnapshot", Json::object(),
                 [](auto& s) { return s.setTheme(ThemeMode::light); }, true, 700}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt::app
