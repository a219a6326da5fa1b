/*
 * Checks the JSON of the signaling messages in both directions. Reading is driven by a table: each
 * ReadCase goes through parseWsServerMessage and must either equal a value or fail with a
 * CoreError holding a given fragment. Writing is compared as exact text, which also fixes key
 * order, omitted fields and escapes. client() and clientValue() describe the same client as JSON
 * and as a struct, so a change to one needs the same change to the other.
 */
#include "core/src/webrtc/signaling_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/crypto/core_error.h"

namespace zt::core {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kIdText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// Dereferenced without a check because kIdText is a fixed valid UUID. Being constexpr, that text
// is ready before this initializer runs.
const Uuid kId = *parseUuid(kIdText);

// The extra text is spliced in just before the closing brace, so it has to start with a comma.
// Passing ,"alias":"B" gives an object with two alias keys, which the duplicate test uses.
std::string client(std::string_view extra = "") {
  return R"({"id":")" + std::string(kIdText) +
         R"(","alias":"Fox","version":"2.1","deviceType":"DESKTOP","token":"t")" +
         std::string(extra) + "}";
}

// deviceModel is nullopt here because client() writes no such key.
ClientInfo clientValue() {
  return ClientInfo{kId, "Fox", "2.1", std::nullopt, SignalingDeviceType::Desktop, "t"};
}

// Whether value is set decides which outcome is expected; error is ignored when it is. The name
// becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ReadCase {
  std::string name;
  std::string json;
  std::optional<WsServerMessage> value;  // nullopt: fails
  std::string error;                     // fragment of the error when it fails
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalingJsonRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SignalingJsonRead, ReadsOrFails) {
  const ReadCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(parseWsServerMessage(c.json), *c.value);
    return;
  }
  // A plain try block instead of EXPECT_THROW, because the message has to be inspected as well.
  // Any exception other than CoreError escapes and fails the test.
  try {
    parseWsServerMessage(c.json);
    ADD_FAILURE() << "parsed";
  } catch (const CoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.error));
  }
}

// Holds neither braces nor a type key. Offer puts the type in front of these keys and Answer puts
// it behind them, so the reader cannot depend on seeing the type first.
const std::string kSdpKeys = R"("peer":)" + client() + R"(,"sessionId":"s1","sdp":"eJw")";

// The code is tried at both edges of its range: 65535 is read, while 65536 and -1 fail as not u16.
// 1e300 is a floating point number in JSON and gets a different message. A null and a missing
// optional field both read as nullopt, and unknown keys are skipped even when they hold nested
// values. A repeated key is an error even if both values agree, as in TypeTwice. Type and device
// names are matched with their case, and a second value after the first object is refused.
INSTANTIATE_TEST_SUITE_P(
    Server, SignalingJsonRead,
    ::testing::Values(
        ReadCase{"HelloTypeFirst",
                 R"({"type":"HELLO","client":)" + client() + R"(,"peers":[)" + client() + "]}",
                 WsServerHello{clientValue(), {clientValue()}}, ""},
        ReadCase{"HelloTypeLast", R"({"client":)" + client() + R"(,"peers":[],"type":"HELLO"})",
                 WsServerHello{clientValue(), {}}, ""},
        ReadCase{"JoinExtraMemberIgnored",
                 R"({"type":"JOIN","peer":)" + client(R"(,"x":[1,{}])") + R"(,"extra":null})",
                 WsServerJoin{clientValue()}, ""},
        ReadCase{"UpdateModelNullTypeMissing",
                 R"({"type":"UPDATE","peer":{"id":")" + std::string(kIdText) +
                     R"(","alias":"a","version":"v","deviceModel":null,"token":"t"}})",
                 WsServerUpdate{ClientInfo{kId, "a", "v", std::nullopt, std::nullopt, "t"}}, ""},
        ReadCase{"Left", R"({"type":"LEFT","peerId":")" + std::string(kIdText) + R"("})",
                 WsServerLeft{kId}, ""},
        ReadCase{"Offer", R"({"type":"OFFER",)" + kSdpKeys + "}",
                 WsServerOffer{{clientValue(), "s1", "eJw"}}, ""},
        ReadCase{"Answer", "{" + kSdpKeys + R"(,"type":"ANSWER"})",
                 WsServerAnswer{{clientValue(), "s1", "eJw"}}, ""},
        ReadCase{"Code65535", R"({"type":"ERROR","code":65535})", WsServerError{65535}, ""},
        ReadCase{"Code65536", R"({"type":"ERROR","code":65536})", std::nullopt, "expected u16"},
        ReadCase{"CodeMinus1", R"({"type":"ERROR","code":-1})", std::nullopt, "expected u16"},
        ReadCase{"CodeHuge", R"({"type":"ERROR","code":1e300})", std::nullopt, "floating point"},
        ReadCase{"CodeText", R"({"type":"ERROR","code":"1"})", std::nullopt, "expected u16"},
        ReadCase{"CodeMissing", R"({"type":"ERROR"})", std::nullopt,
                 "struct variant WsServerMessage::Error"},
        ReadCase{"LowerCaseType", R"({"type":"hello"})", std::nullopt,
                 "unknown variant `hello`, expected one of `HELLO`, `JOIN`, `UPDATE`, `LEFT`, "
                 "`OFFER`, `ANSWER`, `ERROR`"},
        ReadCase{"NoType", R"({"code":1})", std::nullopt, "missing field `type`"},
        ReadCase{"TypeNotText", R"({"type":5})", std::nullopt, "variant identifier"},
        ReadCase{"TypeTwice", R"({"type":"ERROR","type":"ERROR","code":1})", std::nullopt,
                 "duplicate field `type`"},
        ReadCase{"KeyTwiceInClient", R"({"type":"JOIN","peer":)" + client(R"(,"alias":"B")") + "}",
                 std::nullopt, "duplicate field `alias`"},
        ReadCase{"DeviceTypeLowerCase",
                 R"({"type":"JOIN","peer":{"id":")" + std::string(kIdText) +
                     R"(","alias":"a","version":"v","deviceType":"desktop","token":"t"}})",
                 std::nullopt,
                 "unknown variant `desktop`, expected one of `MOBILE`, `DESKTOP`, `WEB`, "
                 "`HEADLESS`, `SERVER`"},
        ReadCase{"LeftNotUuid", R"({"type":"LEFT","peerId":"not-a-uuid"})", std::nullopt,
                 "expected a UUID"},
        ReadCase{"ClientMissingToken",
                 R"({"type":"JOIN","peer":{"id":")" + std::string(kIdText) +
                     R"(","alias":"a","version":"v"}})",
                 std::nullopt, "missing field `token` in struct ClientInfo"},
        ReadCase{"PeerNotObject", R"({"type":"JOIN","peer":[]})", std::nullopt,
                 "expected struct ClientInfo"},
        ReadCase{"PeersNotArray", R"({"type":"HELLO","client":)" + client() + R"(,"peers":{}})",
                 std::nullopt, "expected a sequence"},
        ReadCase{"OfferMissingSdp",
                 R"({"type":"OFFER","peer":)" + client() + R"(,"sessionId":"s"})", std::nullopt,
                 "struct WsServerSdpMessage"},
        ReadCase{"AliasNotText",
                 R"({"type":"JOIN","peer":{"id":")" + std::string(kIdText) +
                     R"(","alias":7,"version":"v","token":"t"}})",
                 std::nullopt, "invalid type: integer `7`, expected a string"},
        ReadCase{"NotAnObject", R"(["HELLO"])", std::nullopt,
                 "internally tagged enum WsServerMessage"},
        ReadCase{"TwoValues", R"({"type":"ERROR","code":1} {})", std::nullopt, "invalid JSON"},
        ReadCase{"NotJson", "HELLO", std::nullopt, "invalid JSON"}),
    [](const auto& info) { return info.param.name; });

// An absent option leaves out its key instead of writing null. When both are present, they stand
// between version and token, the model first.
TEST(SignalingJsonWrite, AnnouncedInfoLeavesAbsentFieldsOut) {
  EXPECT_EQ(writeAnnouncedClientInfo({"Fox", "2.1", std::nullopt, std::nullopt, "t"}),
            R"({"alias":"Fox","version":"2.1","token":"t"})");
  EXPECT_EQ(
      writeAnnouncedClientInfo({"Fox", "2.1", "Linux", SignalingDeviceType::Headless, "t"}),
      R"({"alias":"Fox","version":"2.1","deviceModel":"Linux","deviceType":"HEADLESS","token":"t"})");
}

TEST(SignalingJsonWrite, ClientMessagesInKeyOrder) {
  // Parsed from upper case on purpose: the expected texts below hold the same id in lower case, so
  // writing normalizes it.
  const Uuid target = *parseUuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(
      writeWsClientMessage(WsClientOffer{{"s1", target, "eJw"}}),
      R"({"type":"OFFER","sessionId":"s1","target":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","sdp":"eJw"})");
  // An empty sdp is still written as a key with an empty string; being empty is not the same as
  // being absent.
  EXPECT_EQ(
      writeWsClientMessage(WsClientAnswer{{"s", target, ""}}),
      R"({"type":"ANSWER","sessionId":"s","target":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","sdp":""})");
  // An update nests the client's fields under info instead of placing them beside type.
  EXPECT_EQ(
      writeWsClientMessage(
          WsClientUpdate{{"a", "v", std::nullopt, SignalingDeviceType::Mobile, "t"}}),
      R"({"type":"UPDATE","info":{"alias":"a","version":"v","deviceType":"MOBILE","token":"t"}})");
}

TEST(SignalingJsonWrite, TextsCarryOnlyTheEscapesJsonRequires) {
  EXPECT_EQ(writeAnnouncedClientInfo({"q\"b\\\b\t\n\f\r\x01\x1f é/", "v", {}, {}, ""}),
            "{\"alias\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f é/\",\"version\":\"v\","
            "\"token\":\"\"}");
}

// Unlike the JSON, this text spells out absent options as None and wraps present ones in Some.
// Strings are quoted with inner quotes escaped, while the id and the device type stand bare.
TEST(ClientInfoDebugText, ShowsEveryFieldWithOptionsSpelledOut) {
  EXPECT_EQ(clientInfoDebugText(
                ClientInfo{kId, "F\"x", "2.1", std::nullopt, SignalingDeviceType::Desktop, "t"}),
            "ClientInfo { id: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0, alias: \"F\\\"x\", version: "
            "\"2.1\", device_model: None, device_type: Some(Desktop), token: \"t\" }");
  // The reverse of the case above: the model is present and the type absent, so each option is
  // seen in both states.
  EXPECT_EQ(clientInfoDebugText(ClientInfo{kId, "a", "v", "Linux", std::nullopt, ""}),
            "ClientInfo { id: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0, alias: \"a\", version: \"v\", "
            "device_model: Some(\"Linux\"), device_type: None, token: \"\" }");
}

}  // namespace
}  // namespace zt::core
