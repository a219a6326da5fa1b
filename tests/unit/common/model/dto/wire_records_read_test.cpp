/*
 * Reads peer records from JSON text and checks which input is accepted, which is converted and
 * which raises MappingError. Loosely typed values such as a port sent as text are converted, while
 * missing required keys and unusable values fail. Several tests also check the key or dotted path
 * that the error reports, since that tells where a nested record went wrong. Most tests walk a
 * local table of cases and add the JSON or description to each failure message.
 */
#include <gtest/gtest.h>

#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/info_dto.h"
#include "common/model/dto/info_register_dto.h"
#include "common/model/dto/multicast_dto.h"
#include "common/model/dto/prepare_upload_request_dto.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/protocol_version.h"
#include "platform/json/mapper.h"

namespace zt::common {
namespace {

namespace json = platform::json;
using json::MappingError;

TEST(WireRecordsRead, RegisterDtoNeedsAFingerprintInfoRegisterDtoDoesNot) {
  const char* withoutFingerprint = R"({"alias":"Ana","port":51516})";
  // Caught by hand instead of with EXPECT_THROW because the test also needs the key stored in the
  // error. ADD_FAILURE covers the path where nothing is thrown.
  try {
    json::fromJsonText<RegisterDto>(withoutFingerprint);
    ADD_FAILURE() << "read without fingerprint";
  } catch (const MappingError& error) {
    EXPECT_EQ(error.key(), "fingerprint");
  }
  EXPECT_THROW(json::fromJsonText<MulticastDto>(withoutFingerprint), MappingError);
  // An explicit null does not satisfy a required field; it fails just like a missing key.
  EXPECT_THROW(json::fromJsonText<RegisterDto>(R"({"alias":"Ana","fingerprint":null})"),
               MappingError);

  const auto info = json::fromJsonText<InfoRegisterDto>(withoutFingerprint);
  EXPECT_EQ(info.fingerprint, std::nullopt);
  // The optional fingerprint turns into an empty string in the Device, so code that uses a Device
  // must expect "" for such a peer.
  EXPECT_EQ(toDevice(info, "10.0.0.2", 51516, false).fingerprint, "");
}

TEST(WireRecordsRead, SelfDescriptionFieldsAreCoerced) {
  struct Case {
    const char* json;
    std::optional<int> port;
    std::optional<ProtocolType> protocol;
    std::optional<DeviceType> deviceType;
    std::optional<bool> download;
  };
  // Only the exact text "http" selects http; "HTTP" becomes https. Device type names are
  // case-sensitive too, so "MOBILE" falls back to desktop. For download the number 1 means true
  // and the text "yes" means false. A null protocol stays unset instead of taking the https
  // fallback.
  const std::vector<Case> cases = {
      {R"({"port":12.0})", 12, std::nullopt, std::nullopt, std::nullopt},
      {R"({"port":"51517"})", 51517, std::nullopt, std::nullopt, std::nullopt},
      {R"({"protocol":"http"})", std::nullopt, ProtocolType::http, std::nullopt, std::nullopt},
      {R"({"protocol":"HTTP"})", std::nullopt, ProtocolType::https, std::nullopt, std::nullopt},
      {R"({"protocol":null})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"deviceType":"MOBILE"})", std::nullopt, std::nullopt, DeviceType::desktop, std::nullopt},
      {R"({"deviceType":"web"})", std::nullopt, std::nullopt, DeviceType::web, std::nullopt},
      {R"({"download":1})", std::nullopt, std::nullopt, std::nullopt, true},
      {R"({"download":"yes"})", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto message = json::Json::parse(c.json);
    // The required keys are added here so that each table row can name just the field it tests.
    // The extra "unknown" array shows that keys the record does not define are ignored.
    message["alias"] = "Ana";
    message["fingerprint"] = "FP";
    message["unknown"] = {1, 2};
    const auto dto = json::fromJson<RegisterDto>(message);
    EXPECT_EQ(dto.port, c.port) << c.json;
    EXPECT_EQ(dto.protocol, c.protocol) << c.json;
    EXPECT_EQ(dto.deviceType, c.deviceType) << c.json;
    EXPECT_EQ(dto.download, c.download) << c.json;
  }
  // Text is accepted as a port only if it holds a number: "51517" is read above, but "x" throws.
  EXPECT_THROW(json::fromJsonText<RegisterDto>(R"({"alias":"Ana","fingerprint":"FP","port":"x"})"),
               MappingError);
  EXPECT_EQ(json::fromJsonText<InfoDto>(R"({"alias":42})").alias, "42");
}

TEST(WireRecordsRead, MulticastAnswerIsAskedByEitherName) {
  struct Case {
    const char* flags;
    bool asks;
  };
  // One true flag is enough, even if the other is false. A null flag counts as not set, so it does
  // not ask for an answer.
  const std::vector<Case> cases = {
      {R"("announcement":true,"announce":true)", true},
      {R"("announce":true)", true},
      {R"("announcement":true,"announce":false)", true},
      {R"("announcement":false,"announce":false)", false},
      {R"("announcement":null)", false},
  };
  for (const auto& c : cases) {
    const auto dto = json::fromJsonText<MulticastDto>(
        std::string(R"({"alias":"Ana","fingerprint":"FP",)") + c.flags + "}");
    EXPECT_EQ(dto.asksForAnswer(), c.asks) << c.flags;
  }
}

TEST(WireRecordsRead, TransferRequestKeepsFileOrderAndFailsWithAnyFile) {
  const std::string info = R"("info":{"alias":"Ana"})";
  // The size is inserted as raw JSON without quotes, which lets a caller pass "12.0" to produce a
  // fractional number.
  const auto file = [](const char* id, const char* size) {
    return std::string(R"({"id":")") + id + R"(","fileName":"a.txt","size":)" + size +
           R"(,"fileType":"text/plain"})";
  };
  // The ids are sent as "z" then "a", so a container that sorts its keys would fail the order
  // check below.
  const auto request = json::fromJsonText<PrepareUploadRequestDto>(
      "{" + info + R"(,"files":{"z":)" + file("z", "1") + R"(,"a":)" + file("a", "2") + "}}");
  std::vector<std::string> ids;
  for (const auto& [id, dto] : request.files) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(request.files.at("a").size, 2);
  EXPECT_EQ(request.groupContext, std::nullopt);

  struct Case {
    const char* what;
    std::string json;
    std::string failingPath;
  };
  // One bad file rejects the whole request, and the path names it by its map key, as in
  // "files.z.size". Sizes are stricter than ports: 12.0 is refused here, although a port of 12.0
  // is read as 12. A group context must be an object, so both a text and a list fail.
  const std::vector<Case> cases = {
      {"fractional size", "{" + info + R"(,"files":{"z":)" + file("z", "12.0") + "}}",
       "files.z.size"},
      {"files missing", "{" + info + "}", "files"},
      {"info missing", R"({"files":{}})", "info"},
      {"group context not an object", "{" + info + R"(,"files":{},"groupContext":"g"})",
       "groupContext"},
      {"group context a list", "{" + info + R"(,"files":{},"groupContext":[]})", "groupContext"},
  };
  for (const auto& c : cases) {
    try {
      json::fromJsonText<PrepareUploadRequestDto>(c.json);
      ADD_FAILURE() << c.what;
    } catch (const MappingError& error) {
      EXPECT_EQ(error.path(), c.failingPath) << c.what << ": " << error.what();
    }
  }
  // The accepted counterpart of the two group context failures above. ASSERT_TRUE stops the test
  // before an empty optional would be dereferenced.
  const auto grouped = json::fromJsonText<PrepareUploadRequestDto>(
      "{" + info + R"(,"files":{},"groupContext":{"groupId":"g"}})");
  ASSERT_TRUE(grouped.groupContext.has_value());
  EXPECT_EQ(grouped.groupContext->value.at("groupId"), "g");
}

TEST(WireRecordsRead, TransferAnswerTokensAreTexts) {
  const auto response =
      json::fromJsonText<PrepareUploadResponseDto>(R"({"sessionId":"s","files":{"a":"t","b":7}})");
  // A numeric token is converted to its text form, so 7 is stored as "7". The file map itself is
  // required, and an answer without it throws.
  EXPECT_EQ(response.files.at("b"), "7");
  EXPECT_THROW(json::fromJsonText<PrepareUploadResponseDto>(R"({"sessionId":"s"})"), MappingError);
}

TEST(WireRecordsRead, AvatarKeysMustBeTextWhenPresent) {
  struct Case {
    const char* json;
    std::optional<AvatarKeys> expected;  // absent: the message is unreadable
  };
  // A missing key and a null both read as unset. Any other value that is not text makes the read
  // throw, even when the other key is fine, and unlike the alias a number is not converted to
  // text.
  const std::vector<Case> cases = {
      {R"({"alias":"Ana"})", AvatarKeys{}},
      {R"({"avatarHash":"h","avatarBase64":"b"})", AvatarKeys{"h", "b"}},
      {R"({"avatarHash":null,"avatarBase64":"b"})", AvatarKeys{std::nullopt, "b"}},
      {R"({"avatarHash":12})", std::nullopt},
      {R"({"avatarHash":"h","avatarBase64":{"x":1}})", std::nullopt},
      {R"({"avatarBase64":false})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = json::Json::parse(c.json);
    if (c.expected) {
      EXPECT_EQ(readAvatarKeys(message), *c.expected) << c.json;
    } else {
      EXPECT_THROW(readAvatarKeys(message), MappingError) << c.json;
    }
  }
}

}  // namespace
}  // namespace zt::common
