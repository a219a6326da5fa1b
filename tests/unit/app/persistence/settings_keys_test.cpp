/*
 * These tests drive the stored settings through a real file in a temporary folder and check both
 * what the getters answer and what the file holds. One table of getters feeds three checks: a
 * fresh file, agreement with the catalogue of keys, and a value of the wrong kind. The setters and
 * the reading of names and texts run as parameterised cases, each starting from its own folder.
 * Members written to the file by hand come before open() or reopen(), because the getters are then
 * asked through a store built after that write.
 */
#include "app/provider/persistence/settings_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/app/persistence/settings_fixture.h"

namespace zt::app {
namespace {

using platform::prefs::Json;
using platform::prefs::PreferenceTypeError;

// The tags offered to getLocale. The reading cases depend on "zh-CN" being here and on plain "pt"
// not being here: "pt-BR" must not make "pt" count as known, so adding "pt" would break
// UnknownLanguageTagIsAbsent.
constexpr std::array<std::string_view, 4> kSomeLanguageTags = {"en", "de", "pt-BR", "zh-CN"};

// Turns "no value" into a JSON null, so one comparison tells three answers apart: absent is null,
// an empty list is [], and a filled list is itself.
template <typename T>
Json toJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// For this argument type overload resolution prefers this plain function to the template above,
// which would try to build JSON straight from the struct. The order is x, y, width, height.
Json toJson(const std::optional<StoredWindowDimensions>& d) {
  return d ? Json::array({d->offsetX, d->offsetY, d->width, d->height}) : Json(nullptr);
}

// Every getter, by the key it reads, with what a fresh file must answer.
struct GetterRow {
  // Each of the four window keys has its own row with the same getter, so every one of them is
  // checked as the key at fault in the wrong-kind test.
  std::string_view key;
  // Returns JSON whatever the getter's own type, which lets getters of booleans, numbers, texts
  // and lists share one table and one comparison.
  std::function<Json(const StoredSettings&)> get;
  Json fresh;  // null: no value
};

// A new key that is not a typed plain one needs a row here, or the catalogue test reports that it
// has no getter. Typed plain keys may have a row too, but the round trip test covers them without
// it.
const std::vector<GetterRow>& getterRows() {
  using S = const StoredSettings&;
  // Built on the first call and kept until the program ends, so the returned reference and the key
  // views that the tests collect from it stay valid.
  static const std::vector<GetterRow> rows = {
      {kAliasKey, [](S s) { return Json(s.getAlias()); }, "Zentrove"},
      {kAliasCustomizedSetting.key, [](S s) { return Json(s.get(kAliasCustomizedSetting)); },
       false},
      {kLocaleKey, [](S s) { return toJson(s.getLocale(kSomeLanguageTags)); }, nullptr},
      {kPortSetting.key, [](S s) { return Json(s.get(kPortSetting)); }, 51516},
      {kHttpsSetting.key, [](S s) { return Json(s.get(kHttpsSetting)); }, true},
      {kDiscoveryTimeoutSetting.key, [](S s) { return Json(s.get(kDiscoveryTimeoutSetting)); },
       500},
      {kMulticastGroupKey, [](S s) { return Json(s.getMulticastGroup()); }, "224.0.0.167"},
      {kNetworkWhitelistKey, [](S s) { return toJson(s.getNetworkWhitelist()); }, nullptr},
      {kNetworkBlacklistKey, [](S s) { return toJson(s.getNetworkBlacklist()); }, nullptr},
      {kDeviceTypeKey, [](S s) { return toJson(s.getDeviceType()); }, nullptr},
      {kDeviceModelKey, [](S s) { return toJson(s.getDeviceModel()); }, nullptr},
      {kSignalingServersKey, [](S s) { return toJson(s.getSignalingServers()); }, nullptr},
      {kStunServersKey, [](S s) { return toJson(s.getStunServers()); }, nullptr},
      {kDestinationKey, [](S s) { return toJson(s.getDestination()); }, nullptr},
      {kQuickSaveSetting.key, [](S s) { return Json(s.get(kQuickSaveSetting)); }, true},
      {kQuickSaveFromFavoritesSetting.key,
       [](S s) { return Json(s.get(kQuickSaveFromFavoritesSetting)); }, false},
      {kReceivePinKey, [](S s) { return toJson(s.getReceivePin()); }, nullptr},
      {kSaveToGallerySetting.key, [](S s) { return Json(s.get(kSaveToGallerySetting)); }, true},
      {kSaveToHistorySetting.key, [](S s) { return Json(s.get(kSaveToHistorySetting)); }, true},
      {kAutoFinishSetting.key, [](S s) { return Json(s.get(kAutoFinishSetting)); }, false},
      {kShowCompletedTransferDialogSetting.key,
       [](S s) { return Json(s.get(kShowCompletedTransferDialogSetting)); }, false},
      {kSendModeKey, [](S s) { return Json(s.getSendMode()); }, "single"},
      {kShareViaLinkAutoAcceptSetting.key,
       [](S s) { return Json(s.get(kShareViaLinkAutoAcceptSetting)); }, false},
      {kThemeKey, [](S s) { return Json(s.getTheme()); }, "system"},
      {kColorKey, [](S s) { return Json(s.getColorMode()); }, "system"},
      {kEnableAnimationsSetting.key, [](S s) { return Json(s.get(kEnableAnimationsSetting)); },
       true},
      {kSaveWindowPlacementSetting.key,
       [](S s) { return Json(s.get(kSaveWindowPlacementSetting)); }, true},
      {kMinimizeToTraySetting.key, [](S s) { return Json(s.get(kMinimizeToTraySetting)); }, false},
      {kKeepOnlineInBackgroundSetting.key,
       [](S s) { return Json(s.get(kKeepOnlineInBackgroundSetting)); }, false},
      {kAdvancedSettingsSetting.key, [](S s) { return Json(s.get(kAdvancedSettingsSetting)); },
       false},
      {kWindowOffsetXKey, [](S s) { return toJson(s.getWindowLastDimensions()); }, nullptr},
      {kWindowOffsetYKey, [](S s) { return toJson(s.getWindowLastDimensions()); }, nullptr},
      {kWindowWidthKey, [](S s) { return toJson(s.getWindowLastDimensions()); }, nullptr},
      {kWindowHeightKey, [](S s) { return toJson(s.getWindowLastDimensions()); }, nullptr},
      {kFloatingCallEnabledSetting.key,
       [](S s) { return Json(s.get(kFloatingCallEnabledSetting)); }, true},
      {kFloatingCallOffsetXKey, [](S s) { return toJson(s.getFloatingCallOffsetX()); }, nullptr},
      {kFloatingCallOffsetYKey, [](S s) { return toJson(s.getFloatingCallOffsetY()); }, nullptr},
      {kEnableMessageNotificationsSetting.key,
       [](S s) { return Json(s.get(kEnableMessageNotificationsSetting)); }, true},
      {kEnableCallNotificationsSetting.key,
       [](S s) { return Json(s.get(kEnableCallNotificationsSetting)); }, true},
      {kShowMessagePreviewSetting.key, [](S s) { return Json(s.get(kShowMessagePreviewSetting)); },
       true},
      {kPlayMessageSoundSetting.key, [](S s) { return Json(s.get(kPlayMessageSoundSetting)); },
       true},
      {kPlayCallRingtoneSetting.key, [](S s) { return Json(s.get(kPlayCallRingtoneSetting)); },
       true},
      {kVibrateOnMessageSetting.key, [](S s) { return Json(s.get(kVibrateOnMessageSetting)); },
       true},
      {kVibrateOnCallSetting.key, [](S s) { return Json(s.get(kVibrateOnCallSetting)); }, true},
      {kAvatarBase64Key, [](S s) { return toJson(s.getAvatarBase64()); }, nullptr},
      {kPeerAvatarCacheKey, [](S s) { return toJson(s.getPeerAvatarCache()); }, nullptr},
      {kFavoritesKey, [](S s) { return Json(s.getFavorites()); }, Json::array()},
      {kReceiveHistoryKey, [](S s) { return Json(s.getReceiveHistory()); }, Json::array()},
  };
  return rows;
}

// A value of a kind the key never holds.
Json otherKind(SettingKind kind) {
  // Picks a value that a lenient reader would be tempted to convert: the text "true" for a
  // boolean, a lone text for a list. There is no default branch, so a compiler that warns about
  // unhandled enumerators can point here when a kind is added.
  switch (kind) {
    case SettingKind::boolean:
      return "true";
    case SettingKind::integer:
      // The same number as the port's absent value, but as a real. A getter that accepted any
      // number would let it through, so this pins down that the stored kind is what counts.
      return 51516.0;
    case SettingKind::real:
      // The reverse case: a whole number where a real is expected. The window setters are
      // therefore bound to store 800 as 800.0, or their own getter would fail on it.
      return 800;
    case SettingKind::text:
      return true;
    case SettingKind::textList:
      return "a";
  }
  // Reached just when the kind is none of the listed enumerators; it gives the function a value to
  // return on that path.
  return nullptr;
}

// A key read and written through its SettingKey alone: plain, with an absent value, never
// written at start.
bool isTypedPlain(const SettingKeyInfo& info) {
  // The round trip test takes the absent value out of its variant with std::get according to this
  // kind, boolean or integer. An entry holding std::monostate would make that std::get throw,
  // which is why such entries are filtered out here.
  bool typedKind = info.kind == SettingKind::boolean || info.kind == SettingKind::integer;
  return typedKind && info.encoding == SettingEncoding::plain && !info.setAtStart &&
         !std::holds_alternative<std::monostate>(info.absent);
}

// GoogleTest builds a new fixture object for each test, so each starts with its own folder. Loops
// inside one test share that folder and must replace the file themselves between rounds.
class StoredSettingsTest : public SettingsFixture {};

// One open store serves all rows because the getters take the settings as const. A mismatch is
// reported with its key and the loop goes on, so one run shows every wrong row.
TEST_F(StoredSettingsTest, FreshFileAnswersEveryAbsentValue) {
  open();
  for (const GetterRow& row : getterRows()) {
    EXPECT_EQ(row.get(settings()), row.fresh) << row.key;
  }
}

// Compares in both directions: each row's fresh answer must match the absent value in the
// catalogue, and then each catalogue entry must be reachable through a row, the typed plain test
// or the short list of start-up keys.
TEST_F(StoredSettingsTest, CatalogueListsEveryKeyWithItsAbsentValue) {
  std::set<std::string_view> withGetter;
  for (const GetterRow& row : getterRows()) {
    withGetter.insert(row.key);
    const SettingKeyInfo& info = settingKey(row.key);
    // Brings every alternative of the absent value into the form the rows use: no value becomes
    // null, the empty marker becomes [], a text becomes a string of its own, and a boolean or
    // number such as 51516 passes through the last branch unchanged.
    Json absent = std::visit(
        [](const auto& v) -> Json {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return nullptr;
          } else if constexpr (std::is_same_v<V, EmptyValue>) {
            return Json::array();
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            return std::string(v);
          } else {
            return v;
          }
        },
        info.absent);
    // The peer avatar cache passes its raw text through until its mapper reads it.
    if (row.key == kPeerAvatarCacheKey) absent = nullptr;
    // The four window keys must have no absent value of their own in the catalogue, since their
    // shared getter answers null for the placement as a whole.
    EXPECT_EQ(absent, row.fresh) << row.key;
  }
  // Catches a key added to the catalogue but left untested. The start-up keys are let off because
  // they have no fresh answer to put in a row: their getters throw when the key is missing.
  for (const SettingKeyInfo& info : kSettingKeys) {
    bool onlyStartUp =
        info.key == kVersionKey || info.key == kShowTokenKey || info.key == kSecurityContextKey;
    // Typed plain keys are covered by PlainSettingsReadTheirAbsentValueAndRoundTrip.
    EXPECT_TRUE(onlyStartUp || isTypedPlain(info) || withGetter.count(info.key))
        << info.key << " has no getter";
    // This prefix is part of the key itself. The fixture adds and strips a further one that
    // belongs to the store, so "zt_" still shows in the members that fileMembers() returns.
    EXPECT_TRUE(info.key.starts_with("zt_")) << info.key;
  }
}

// Every typed plain key of the catalogue, whatever its number: the absent value on a fresh
// file, the stored value after a write and a reopen, and a failing read of another kind.
TEST_F(StoredSettingsTest, PlainSettingsReadTheirAbsentValueAndRoundTrip) {
  int checked = 0;
  for (const SettingKeyInfo& info : kSettingKeys) {
    if (!isTypedPlain(info)) continue;
    ++checked;
    // Empties the file for every key. Otherwise the previous round's member, left there with a
    // wrong kind, would still be present when the whole file is compared below.
    writeMembers(Json::object());
    open();
    Json written;
    if (info.kind == SettingKind::boolean) {
      // Built from the catalogue entry and not from a named constant, so a setting added to the
      // catalogue is tested without any change here.
      const SettingKey<bool> setting{info.key, std::get<bool>(info.absent)};
      EXPECT_EQ(settings().get(setting), setting.absent) << info.key;
      // The opposite of the absent value: if the write were lost, the getter would answer the
      // absent value and the check after the reopen would fail.
      settings().set(setting, !setting.absent);
      written = !setting.absent;
      reopen();
      EXPECT_EQ(settings().get(setting), !setting.absent) << info.key;
    } else {
      const SettingKey<std::int64_t> setting{info.key, std::get<std::int64_t>(info.absent)};
      EXPECT_EQ(settings().get(setting), setting.absent) << info.key;
      // Any value other than the absent one would do. An absent 51516 gives 51523 and an absent
      // 500 gives 507, so a lost write cannot pass for a stored one.
      settings().set(setting, setting.absent + 7);
      written = setting.absent + 7;
      // Drops the open store first, so the value checked next has to come from the file and not
      // from memory.
      reopen();
      EXPECT_EQ(settings().get(setting), setting.absent + 7) << info.key;
    }
    Json members = Json::object();
    members[std::string(info.key)] = written;
    // Compares the whole file, so a setter that also wrote some other key would fail here, not
    // just one that wrote the wrong value.
    EXPECT_EQ(fileMembers(), members) << info.key;

    members[std::string(info.key)] = otherKind(info.kind);
    writeMembers(members);
    open();
    if (info.kind == SettingKind::boolean) {
      // The absent value given here plays no part: the key is present, and its wrong kind must
      // raise an error instead of falling back to false.
      EXPECT_THROW(settings().get(SettingKey<bool>{info.key, false}), PreferenceTypeError);
    } else {
      EXPECT_THROW(settings().get(SettingKey<std::int64_t>{info.key, 0}), PreferenceTypeError);
    }
  }
  // Without a lower bound, a filter that matched nothing would skip every entry and the test would
  // pass having checked nothing. It is a minimum, so adding keys does not break it.
  EXPECT_GE(checked, 24);  // the filter keeps the keys it was written for
}

// The file holds one member at a time. For the window keys this asks more than it seems: with just
// a height of the wrong kind stored and the other three missing, the getter must throw, not answer
// "no placement". It therefore cannot stop at the first missing key.
TEST_F(StoredSettingsTest, ValueOfAnotherKindMakesTheGetterFailInsteadOfDefaulting) {
  for (const GetterRow& row : getterRows()) {
    const SettingKeyInfo& info = settingKey(row.key);
    Json members = Json::object();
    members[std::string(row.key)] = otherKind(info.kind);
    writeMembers(members);
    open();
    EXPECT_THROW(row.get(settings()), PreferenceTypeError) << row.key;
  }
}

// These two keys have no absent value to fall back on, so a missing one is an error of its own
// type, distinct from the error for a wrong kind.
TEST_F(StoredSettingsTest, StartUpKeysFailWhenMissingAndPassTheirTextThrough) {
  open();
  EXPECT_THROW(settings().getShowToken(), MissingSettingError);
  EXPECT_THROW(settings().getSecurityContext(), MissingSettingError);

  // The getter must hand back this text character for character. It is JSON inside a string, and
  // reading its fields is not the getter's task.
  const std::string context = R"({"privateKey":"a","publicKey":"b","certificate":"c",)"
                              R"("certificateHash":"D"})";
  writeMembers({{"zt_show_token", "5f0c7d1e-3b2a-4c8e-9d6f-0a1b2c3d4e5f"},
                {"zt_security_context", context}});
  reopen();
  EXPECT_EQ(settings().getShowToken(), "5f0c7d1e-3b2a-4c8e-9d6f-0a1b2c3d4e5f");
  EXPECT_EQ(settings().getSecurityContext(), context);
}

// --- setters ---------------------------------------------------------------------------------

struct SetterCase {
  // Also becomes the last part of the test's name, so it must be unique within the suite and
  // consist of letters, digits and underscores.
  const char* name;
  std::function<void(StoredSettings&)> change;
  // Parsed before comparing, so spacing does not matter. It must list every member the case leaves
  // behind, since the folder starts out empty and the comparison covers the whole file.
  const char* file;  // the file's members afterwards, without the prefix
  std::function<void(const StoredSettings&)> readBack;
};

// GoogleTest finds this by argument lookup and prints the name for a failing case; without it the
// report would show the struct's raw bytes.
void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.name;
}

class SetterTest : public SettingsFixture, public ::testing::WithParamInterface<SetterCase> {};

// The file is compared while the store is still open, so a setter must have reached the file by
// the time it returns. The reopen then proves that the file alone is enough to restore the values.
TEST_P(SetterTest, WritesTheFileAndReadsBackAfterReopen) {
  open();
  GetParam().change(settings());
  EXPECT_EQ(fileMembers(), Json::parse(GetParam().file));
  reopen();
  GetParam().readBack(settings());
}

using Strings = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Keys, SetterTest,
    ::testing::Values(
        SetterCase{"AliasChosenByTheUser", [](StoredSettings& s) { s.setAlias("Mine"); },
                   R"({"zt_alias":"Mine","zt_alias_customized":true})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getAlias(), "Mine");
                     // setAlias writes the flag together with the alias: true when the second
                     // argument is left out, as here, and false in the next case.
                     EXPECT_TRUE(s.get(kAliasCustomizedSetting));
                   }},
        SetterCase{"DefaultAliasKeptUntrimmed",
                   [](StoredSettings& s) { s.setAlias(" alice的Windows 电脑 ", false); },
                   R"({"zt_alias":" alice的Windows 电脑 ","zt_alias_customized":false})",
                   [](const StoredSettings& s) {
                     // The blanks at both ends survive, unlike those around an avatar, which its
                     // setter trims.
                     EXPECT_EQ(s.getAlias(), " alice的Windows 电脑 ");
                     EXPECT_FALSE(s.get(kAliasCustomizedSetting));
                   }},
        SetterCase{"PortAndTimeoutAreIntegers",
                   [](StoredSettings& s) {
                     s.set(kPortSetting, 53317);
                     s.set(kDiscoveryTimeoutSetting, 0);
                   },
                   R"({"zt_port":53317,"zt_timeout":0})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.get(kPortSetting), 53317);
                     // The absent value is 500, so reading 0 shows that a stored zero is not
                     // mistaken for a missing key.
                     EXPECT_EQ(s.get(kDiscoveryTimeoutSetting), 0);
                   }},
        SetterCase{"NetworkFlags",
                   [](StoredSettings& s) {
                     s.set(kHttpsSetting, false);
                     s.setMulticastGroup("239.1.2.3");
                   },
                   R"({"zt_https":false,"zt_multicast_group":"239.1.2.3"})",
                   [](const StoredSettings& s) {
                     EXPECT_FALSE(s.get(kHttpsSetting));
                     EXPECT_EQ(s.getMulticastGroup(), "239.1.2.3");
                   }},
        SetterCase{"EmptyWhitelistIsStoredAndNotAbsent",
                   [](StoredSettings& s) { s.setNetworkWhitelist(Strings{}); },
                   R"({"zt_network_whitelist":[]})",
                   [](const StoredSettings& s) { EXPECT_EQ(s.getNetworkWhitelist(), Strings{}); }},
        SetterCase{"NoListRemovesTheKey",
                   [](StoredSettings& s) {
                     // Stored first so that the later std::nullopt has a key to remove. The
                     // blacklist set in between must survive that removal.
                     s.setNetworkWhitelist(Strings{"192.168.1.*"});
                     s.setNetworkBlacklist(Strings{"10.*", "172.16.*"});
                     s.setNetworkWhitelist(std::nullopt);
                   },
                   R"({"zt_network_blacklist":["10.*","172.16.*"]})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getNetworkWhitelist(), std::nullopt);
                     EXPECT_EQ(s.getNetworkBlacklist(), (Strings{"10.*", "172.16.*"}));
                   }},
        SetterCase{"DeviceTypeAndModel",
                   [](StoredSettings& s) {
                     s.setDeviceType("headless");
                     s.setDeviceModel("Studio PC");
                   },
                   R"({"zt_device_type":"headless","zt_device_model":"Studio PC"})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getDeviceType(), "headless");
                     EXPECT_EQ(s.getDeviceModel(), "Studio PC");
                   }},
        SetterCase{"NoDestinationRemovesTheKey",
                   [](StoredSettings& s) {
                     s.setDestination("/srv/in");
                     s.setLocale("pt-BR");
                     s.setDestination(std::nullopt);
                   },
                   R"({"zt_locale":"pt-BR"})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getDestination(), std::nullopt);
                     EXPECT_EQ(s.getLocale(kSomeLanguageTags), "pt-BR");
                   }},
        SetterCase{"NoLanguageRemovesTheKey",
                   [](StoredSettings& s) {
                     s.setLocale("de");
                     s.setLocale(std::nullopt);
                   },
                   R"({})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getLocale(kSomeLanguageTags), std::nullopt);
                   }},
        SetterCase{"StartNormalisationValues",
                   [](StoredSettings& s) {
                     s.set(kQuickSaveSetting, false);
                     s.set(kQuickSaveFromFavoritesSetting, true);
                     s.setReceivePin("1234");
                     // Both switches end on their absent values and still appear in the expected
                     // file: a setter stores what it is given and does not drop a value for being
                     // the default. The PIN, in contrast, is removed by std::nullopt.
                     s.set(kQuickSaveSetting, true);
                     s.set(kQuickSaveFromFavoritesSetting, false);
                     s.setReceivePin(std::nullopt);
                   },
                   R"({"zt_quick_save":true,"zt_quick_save_from_favorites":false})",
                   [](const StoredSettings& s) {
                     EXPECT_TRUE(s.get(kQuickSaveSetting));
                     EXPECT_FALSE(s.get(kQuickSaveFromFavoritesSetting));
                     EXPECT_EQ(s.getReceivePin(), std::nullopt);
                   }},
        SetterCase{"AppearanceByName",
                   [](StoredSettings& s) {
                     s.setTheme("dark");
                     s.setColorMode("oled");
                     s.set(kEnableAnimationsSetting, false);
                     s.set(kMinimizeToTraySetting, true);
                   },
                   R"({"zt_theme":"dark","zt_color":"oled","zt_enable_animations":false,)"
                   R"("zt_minimize_to_tray":true})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getTheme(), "dark");
                     EXPECT_EQ(s.getColorMode(), "oled");
                     EXPECT_FALSE(s.get(kEnableAnimationsSetting));
                     EXPECT_TRUE(s.get(kMinimizeToTraySetting));
                   }},
        SetterCase{
            "WindowPlacementIsStoredAsReals",
            [](StoredSettings& s) {
              // Whole numbers on purpose. They must be stored as reals, because the getter refuses
              // an integer under these keys and the read back after the reopen would throw.
              s.setWindowOffsetX(-8);
              s.setWindowOffsetY(0);
              s.setWindowWidth(800);
              s.setWindowHeight(600.5);
            },
            R"({"zt_window_offset_x":-8.0,"zt_window_offset_y":0.0,)"
            R"("zt_window_width":800.0,"zt_window_height":600.5})",
            [](const StoredSettings& s) {
              EXPECT_EQ(s.getWindowLastDimensions(), (StoredWindowDimensions{-8, 0, 800, 600.5}));
            }},
        SetterCase{"FloatingCallOffsets",
                   [](StoredSettings& s) {
                     s.setFloatingCallOffsetX(12);
                     s.setFloatingCallOffsetY(-3.25);
                   },
                   R"({"zt_floating_call_offset_x":12.0,"zt_floating_call_offset_y":-3.25})",
                   [](const StoredSettings& s) {
                     EXPECT_EQ(s.getFloatingCallOffsetX(), 12.0);
                     EXPECT_EQ(s.getFloatingCallOffsetY(), -3.25);
                   }},
        SetterCase{"NotificationSwitches",
                   [](StoredSettings& s) {
                     // All seven switches are true when absent, so a false read back can only come
                     // from the file.
                     s.set(kEnableMessageNotificationsSetting, false);
                     s.set(kEnableCallNotificationsSetting, false);
                     s.set(kShowMessagePreviewSetting, false);
                     s.set(kPlayMessageSoundSetting, false);
                     s.set(kPlayCallRingtoneSetting, false);
                     s.set(kVibrateOnMessageSetting, false);
                     s.set(kVibrateOnCallSetting, false);
                   },
                   R"({"zt_enable_message_notifications":false,)"
                   R"("zt_enable_call_notifications":false,"zt_show_message_preview":false,)"
                   R"("zt_play_message_sound":false,"zt_play_call_ringtone":false,)"
                   R"("zt_vibrate_on_message":false,"zt_vibrate_on_call":false})",
                   [](const StoredSettings& s) {
                     EXPECT_FALSE(s.get(kEnableMessageNotificationsSetting));
                     EXPECT_FALSE(s.get(kEnableCallNotificationsSetting));
                     EXPECT_FALSE(s.get(kShowMessagePreviewSetting));
                     EXPECT_FALSE(s.get(kPlayMessageSoundSetting));
                     EXPECT_FALSE(s.get(kPlayCallRingtoneSetting));
                     EXPECT_FALSE(s.get(kVibrateOnMessageSetting));
                     EXPECT_FALSE(s.get(kVibrateOnCallSetting));
                   }},
        SetterCase{"OtherBehaviourSwitches",
                   [](StoredSettings& s) {
                     s.set(kSaveWindowPlacementSetting, false);
                     s.set(kKeepOnlineInBackgroundSetting, true);
                   },
                   R"({"zt_save_window_placement":false,"zt_keep_online_in_background":true})",
                   [](const StoredSettings& s) {
                     EXPECT_FALSE(s.get(kSaveWindowPlacementSetting));
                     EXPECT_TRUE(s.get(kKeepOnlineInBackgroundSetting));
                   }},
        SetterCase{"AvatarIsStoredTrimmed",
                   [](StoredSettings& s) { s.setAvatarBase64(" \tiVBORw0KGgo=\r\n"); },
                   R"({"zt_avatar_base64":"iVBORw0KGgo="})",
                   [](const StoredSettings& s) { EXPECT_EQ(s.getAvatarBase64(), "iVBORw0KGgo="); }},
        SetterCase{"BlankOrNoAvatarRemovesTheKey",
                   [](StoredSettings& s) {
                     s.setAvatarBase64("aGk=");
                     s.setAvatarBase64("  \n ");
                     // Set again so that std::nullopt, like the blank text before it, meets a
                     // stored avatar and not an already missing key.
                     s.setAvatarBase64("aGk=");
                     s.setAvatarBase64(std::nullopt);
                   },
                   R"({})",
                   [](const StoredSettings& s) { EXPECT_EQ(s.getAvatarBase64(), std::nullopt); }},
        SetterCase{
            "RecordListsKeepTheirOrder",
            [](StoredSettings& s) {
              // Deliberately not in alphabetical order, so sorting would show. Each record is
              // stored as a text inside the list, which is why its quotes are escaped in the
              // expected file.
              s.setFavorites({R"({"id":"b"})", R"({"id":"a"})"});
              s.setReceiveHistory({R"({"id":"new"})", R"({"id":"old"})"});
            },
            R"({"zt_favorites":["{\"id\":\"b\"}","{\"id\":\"a\"}"],)"
            R"("zt_receive_history":["{\"id\":\"new\"}","{\"id\":\"old\"}"]})",
            [](const StoredSettings& s) {
              EXPECT_EQ(s.getFavorites(), (Strings{R"({"id":"b"})", R"({"id":"a"})"}));
              EXPECT_EQ(s.getReceiveHistory(), (Strings{R"({"id":"new"})", R"({"id":"old"})"}));
            }},
        SetterCase{
            "PeerAvatarCacheTextAndItsRemoval",
            [](StoredSettings& s) {
              s.setPeerAvatarCache(R"([{"fingerprint":"F"}])");
              // A neighbouring key that must remain when the cache is removed.
              s.setAvatarBase64("aGk=");
              s.setPeerAvatarCache(std::nullopt);
            },
            R"({"zt_avatar_base64":"aGk="})",
            [](const StoredSettings& s) { EXPECT_EQ(s.getPeerAvatarCache(), std::nullopt); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- names and structured texts ----------------------------------------------------------

struct StoredReadCase {
  const char* name;
  std::string_view key;
  // Goes into the file directly and not through a setter, since setters such as setTheme refuse
  // the unknown names that some of these cases need.
  Json stored;
  std::function<Json(const StoredSettings&)> get;
  Json expected;
};

void PrintTo(const StoredReadCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredReadTest : public SettingsFixture,
                       public ::testing::WithParamInterface<StoredReadCase> {};

TEST_P(StoredReadTest, ReadsTheStoredValue) {
  Json members = Json::object();
  members[std::string(GetParam().key)] = GetParam().stored;
  writeMembers(members);
  open();
  EXPECT_EQ(GetParam().get(settings()), GetParam().expected);
}

// This function and those below it give getters a common signature, so that several rows can name
// the same one. The optional ones pass through toJson and answer null when there is no value.
Json theme(const StoredSettings& s) {
  return s.getTheme();
}
Json colorMode(const StoredSettings& s) {
  return s.getColorMode();
}
Json sendMode(const StoredSettings& s) {
  return s.getSendMode();
}
Json deviceType(const StoredSettings& s) {
  return toJson(s.getDeviceType());
}
Json locale(const StoredSettings& s) {
  return toJson(s.getLocale(kSomeLanguageTags));
}
Json signaling(const StoredSettings& s) {
  return toJson(s.getSignalingServers());
}
Json stun(const StoredSettings& s) {
  return toJson(s.getStunServers());
}

// A text that is not a known name is tolerated on reading, unlike a value of another kind, which
// throws. Theme and colour mode fall back to "system" and send mode to "single", while device type
// and language become absent. Server lists are stored as one text holding a JSON array, and "[]"
// must read as an empty list, not as absent.
INSTANTIATE_TEST_SUITE_P(
    Names, StoredReadTest,
    ::testing::Values(
        StoredReadCase{"ThemeDark", kThemeKey, "dark", theme, "dark"},
        StoredReadCase{"ThemeNamesCompareWithCase", kThemeKey, "Dark", theme, "system"},
        StoredReadCase{"ColorModeYaru", kColorKey, "yaru", colorMode, "yaru"},
        StoredReadCase{"UnknownColorModeIsSystem", kColorKey, "purple", colorMode, "system"},
        StoredReadCase{"SendModeLink", kSendModeKey, "link", sendMode, "link"},
        StoredReadCase{"UnknownSendModeIsSingle", kSendModeKey, "LINK", sendMode, "single"},
        StoredReadCase{"DeviceTypeServer", kDeviceTypeKey, "server", deviceType, "server"},
        StoredReadCase{"UnknownDeviceTypeIsAbsent", kDeviceTypeKey, "tablet", deviceType, nullptr},
        StoredReadCase{"KnownLanguageTag", kLocaleKey, "zh-CN", locale, "zh-CN"},
        StoredReadCase{"UnknownLanguageTagIsAbsent", kLocaleKey, "pt", locale, nullptr},
        StoredReadCase{"SignalingList", kSignalingServersKey, R"(["wss://a.example","b"])",
                       signaling, Json::array({"wss://a.example", "b"})},
        StoredReadCase{"EmptyStunList", kStunServersKey, "[]", stun, Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenTextCase {
  const char* name;
  std::string stored;
};

void PrintTo(const BrokenTextCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerListTextTest : public SettingsFixture,
                           public ::testing::WithParamInterface<BrokenTextCase> {};

// The stored kind is right here, a text, and the content is at fault. The error is still
// PreferenceTypeError, so callers see one failure for both. The two getters are checked separately
// under the same text.
TEST_P(ServerListTextTest, TextThatIsNotAnArrayOfTextsFails) {
  writeMembers(
      {{"zt_signaling_servers", GetParam().stored}, {"zt_stun_servers", GetParam().stored}});
  open();
  EXPECT_THROW(settings().getSignalingServers(), PreferenceTypeError);
  EXPECT_THROW(settings().getStunServers(), PreferenceTypeError);
}

// The cases fail at different stages: the object is valid JSON but no array, while the bare server
// name does not parse at all.
INSTANTIATE_TEST_SUITE_P(Texts, ServerListTextTest,
                         ::testing::Values(BrokenTextCase{"Object", R"({"a":"b"})"},
                                           BrokenTextCase{"NotJson", "wss://a.example"},
                                           BrokenTextCase{"Blank", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad entry costs just itself: ["a",1,"b"] reads as a, b with the order kept. This is milder
// than a bad value for the whole key, which throws. The servers hold their list inside a text, the
// other two as a real list, and both forms must behave alike.
TEST_F(StoredSettingsTest, ListEntryOfAnotherKindIsSkippedNotFatalToTheList) {
  writeMembers({{"zt_signaling_servers", R"(["a",1,"b"])"},
                {"zt_favorites", {"f1", 2, "f2"}},
                {"zt_receive_history", {nullptr, "h1"}}});
  open();
  const std::vector<std::string> ab{"a", "b"};
  EXPECT_EQ(settings().getSignalingServers(), ab);
  EXPECT_EQ(settings().getFavorites(), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(settings().getReceiveHistory(), std::vector<std::string>{"h1"});
}

TEST_F(StoredSettingsTest, WindowPlacementNeedsAllFourKeys) {
  writeMembers(
      {{"zt_window_offset_x", 1.0}, {"zt_window_offset_y", 2.0}, {"zt_window_width", 3.0}});
  open();
  EXPECT_EQ(settings().getWindowLastDimensions(), std::nullopt);
  // The fourth key completes the placement, and the same open store must see its own write without
  // a reopen.
  settings().setWindowHeight(4);
  EXPECT_EQ(settings().getWindowLastDimensions(), (StoredWindowDimensions{1, 2, 3, 4}));
}

// Writing is stricter than reading: a different case, a trailing space or an unknown name throws,
// where a getter would quietly fall back.
TEST_F(StoredSettingsTest, EnumerationSettersRefuseUnknownNamesAndWriteNothing) {
  open();
  EXPECT_THROW(settings().setTheme("Dark"), std::invalid_argument);
  EXPECT_THROW(settings().setColorMode("zentrove "), std::invalid_argument);
  EXPECT_THROW(settings().setDeviceType("tablet"), std::invalid_argument);
  // The check for the name must come before the write, so the refused calls leave no member
  // behind.
  EXPECT_EQ(fileMembers(), Json::object());
  EXPECT_EQ(settings().getTheme(), "system");
}

}  // namespace
}  // namespace zt::app
