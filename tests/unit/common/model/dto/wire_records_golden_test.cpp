// Every wire record written from a fixed value, compared with the exact text peers receive.

#include <gtest/gtest.h>

#include <functional>

#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/info_dto.h"
#include "common/model/dto/info_register_dto.h"
#include "common/model/dto/multicast_dto.h"
#include "common/model/dto/prepare_upload_request_dto.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/model/dto/receive_request_response_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/protocol_version.h"
#include "platform/json/mapper.h"
#include "tests/support/case_name.h"

namespace zt::common {
namespace {

namespace json = platform::json;
using namespace std::chrono;

// Held as a std::string so that the expected texts below can be joined with +. It must stay above
// kSenderJson, which reads it during static initialization.
const std::string kVersion(kProtocolVersion);
// Month, day, hour, minute and second are all single digits, so the expected
// "2024-03-07T09:05:03.042Z" also proves zero padding.
constexpr json::Timestamp kModified = sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms;
// One hour and 250 microseconds later gives 10:05:03.042250. The part below a millisecond makes
// the writer use six fraction digits instead of three.
constexpr json::Timestamp kAccessed = kModified + 1h + 250us;

// These values must stay in step with kSenderJson, which spells out the same record as text. The
// initializer is positional, so a reordered field in InfoRegisterDto would shift the values.
InfoRegisterDto sender() {
  return {"Ana", kVersion, "Linux", DeviceType::desktop, "FP", 51516, ProtocolType::https, false};
}

// The flag picks how the file type is written: "image/jpeg" when false, the plain type name
// "image" when true. Hash, preview and access time are unset, and their keys are expected to be
// missing from the text, not null.
FileDto photo(bool targetIsV1) {
  return {"f1",
          "IMG_1.JPG",
          2048,
          FileType::image,
          std::nullopt,
          std::nullopt,
          FileMetadata{kModified, std::nullopt},
          targetIsV1};
}

// The counterpart of photo(): hash and preview are set and metadata is not. The name has no
// extension, and the expected MIME type is application/octet-stream even though the type is
// FileType::text, so the enum alone does not decide the MIME type.
FileDto note() {
  return {"f2", "notes", 5, FileType::text, "cafe", "hello", std::nullopt, false};
}

// The object that sender() must produce, without its "info" key, so that the transfer request
// cases can splice it in. Initialization runs from top to bottom within a source file, which is
// why kVersion is already filled here.
const std::string kSenderJson =
    R"({"alias":"Ana","version":")" + kVersion +
    R"(","deviceModel":"Linux","deviceType":"desktop","fingerprint":"FP","port":51516,)"
    R"("protocol":"https","download":false})";

// The writer runs inside the test body, so an exception thrown while serializing is reported
// against its own case.
struct GoldenCase {
  const char* what;
  std::function<std::string()> write;
  std::string expected;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.what;
}

class WireRecordGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(WireRecordGolden, WritesExactText) {
  // Compares raw text instead of parsed JSON, so a changed key order, added whitespace, or a null
  // in place of an absent key fails the test.
  EXPECT_EQ(GetParam().write(), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    WireRecords, WireRecordGolden,
    testing::Values(
        GoldenCase{"InfoDto, every value set",
                   [] {
                     // With all six fields set, the text fixes the key order of the record. The
                     // next case sets only the alias and shows that the other fields are still
                     // written, as null.
                     return json::toJsonText(
                         InfoDto{"Ana", kVersion, "Linux", DeviceType::mobile, "FP", true});
                   },
                   R"({"alias":"Ana","version":")" + kVersion +
                       R"(","deviceModel":"Linux","deviceType":"mobile","fingerprint":"FP",)"
                       R"("download":true})"},
        GoldenCase{"InfoDto, absent values as null",
                   [] { return json::toJsonText(InfoDto{.alias = "Ana"}); },
                   R"({"alias":"Ana","version":null,"deviceModel":null,"deviceType":null,)"
                   R"("fingerprint":null,"download":null})"},
        GoldenCase{"info answer with avatar keys after the record's",
                   [] {
                     // The record is turned into a JSON value first, so that the avatar keys can
                     // be added before dump(). They must land behind "download", with the hash
                     // before the image, which depends on the JSON object keeping insertion order.
                     auto message = json::toJson(InfoDto{.alias = "Ana", .fingerprint = "FP"});
                     writeAvatarKeys(message, {"0123456789abcdef", "iVBO"});
                     return message.dump();
                   },
                   R"({"alias":"Ana","version":null,"deviceModel":null,"deviceType":null,)"
                   R"("fingerprint":"FP","download":null,"avatarHash":"0123456789abcdef",)"
                   R"("avatarBase64":"iVBO"})"},
        GoldenCase{"register body with only a hash",
                   [] {
                     auto message = json::toJson(RegisterDto{"Ana", kVersion, std::nullopt,
                                                             DeviceType::headless, "FP", 51520,
                                                             ProtocolType::http, std::nullopt});
                     // An unset avatar key is left out entirely, while unset record fields such as
                     // deviceModel and download still appear as null in the same message.
                     writeAvatarKeys(message, {"0123456789abcdef", std::nullopt});
                     return message.dump();
                   },
                   R"({"alias":"Ana","version":")" + kVersion +
                       R"(","deviceModel":null,"deviceType":"headless","fingerprint":"FP",)"
                       R"("port":51520,"protocol":"http","download":null,)"
                       R"("avatarHash":"0123456789abcdef"})"},
        GoldenCase{"InfoRegisterDto without fingerprint",
                   [] { return json::toJsonText(InfoRegisterDto{.alias = "Ana", .port = 1}); },
                   R"({"alias":"Ana","version":null,"deviceModel":null,"deviceType":null,)"
                   R"("fingerprint":null,"port":1,"protocol":null,"download":null})"},
        GoldenCase{"multicast announcement",
                   [] {
                     // The last two arguments fill the two flags that ask for an answer. Both
                     // "announcement" and "announce" are written, and the reading side accepts
                     // either name.
                     return json::toJsonText(MulticastDto{"Ana", kVersion, "Linux",
                                                          DeviceType::desktop, "FP", 51516,
                                                          ProtocolType::https, false, true, true});
                   },
                   R"({"alias":"Ana","version":")" + kVersion +
                       R"(","deviceModel":"Linux","deviceType":"desktop","fingerprint":"FP",)"
                       R"("port":51516,"protocol":"https","download":false,)"
                       R"("announcement":true,"announce":true})"},
        GoldenCase{
            "transfer request to a current peer: MIME types, absent keys left out",
            [] {
              // Two rules for missing values meet in this text: an unset groupContext is written
              // as null, but unset hash, preview and metadata inside a file are left out.
              PrepareUploadRequestDto request{sender(), {}, std::nullopt};
              request.files.insert_or_assign("f1", photo(false));
              request.files.insert_or_assign("f2", note());
              return json::toJsonText(request);
            },
            R"({"info":)" + kSenderJson +
                R"(,"files":{"f1":{"id":"f1","fileName":"IMG_1.JPG","size":2048,)"
                R"("fileType":"image/jpeg","metadata":{"modified":"2024-03-07T09:05:03.042Z"}},)"
                R"("f2":{"id":"f2","fileName":"notes","size":5,)"
                R"("fileType":"application/octet-stream","hash":"cafe","preview":"hello"}},)"
                R"("groupContext":null})"},
        GoldenCase{
            "transfer request written file by file, taken in pieces: the same text",
            [] {
              // The builder starts from a request with an empty file map and receives its files
              // one at a time. The pieces, joined in the order they were taken, must form one
              // valid document.
              PrepareUploadRequestText request(PrepareUploadRequestDto{
                  sender(), {}, json::JsonObject{json::Json::parse(R"({"groupId":"g"})")}});
              request.addFile("f1", photo(false));
              // Draining the text between two files checks that the builder still knows a file was
              // already written: the comma before the second entry has to appear exactly once
              // across the cut.
              std::string text = request.take();
              // The map key contains a quote and differs from the id "f2" in the record. The key
              // must be escaped as f\"2, and the id must be written unchanged.
              request.addFile("f\"2", note());
              // The group context stands behind the closed file map in the expected text, so the
              // closing part can only be produced after the last addFile.
              return text + std::move(request).finish();
            },
            R"({"info":)" + kSenderJson +
                R"(,"files":{"f1":{"id":"f1","fileName":"IMG_1.JPG","size":2048,)"
                R"("fileType":"image/jpeg","metadata":{"modified":"2024-03-07T09:05:03.042Z"}},)"
                R"("f\"2":{"id":"f2","fileName":"notes","size":5,)"
                R"("fileType":"application/octet-stream","hash":"cafe","preview":"hello"}},)"
                R"("groupContext":{"groupId":"g"}})"},
        GoldenCase{"transfer request to a 1.0 peer: type names",
                   [] {
                     PrepareUploadRequestDto request{sender(), {}, std::nullopt};
                     // Passing true changes only the "fileType" value compared with the request to
                     // a current peer: "image" instead of "image/jpeg". Size and metadata are
                     // written the same way.
                     request.files.insert_or_assign("f1", photo(true));
                     return json::toJsonText(request);
                   },
                   R"({"info":)" + kSenderJson +
                       R"(,"files":{"f1":{"id":"f1","fileName":"IMG_1.JPG","size":2048,)"
                       R"("fileType":"image","metadata":{"modified":"2024-03-07T09:05:03.042Z"}}},)"
                       R"("groupContext":null})"},
        GoldenCase{"transfer request of a group",
                   [] {
                     // The group context is a free-form JSON object that is passed through with
                     // its keys in the order they were parsed. The empty file map is still
                     // written, as {}.
                     PrepareUploadRequestDto request{
                         sender(),
                         {},
                         json::JsonObject{json::Json::parse(
                             R"({"groupId":"g","groupName":"Team","memberCount":3,)"
                             R"("ownerFingerprint":"FP"})")}};
                     return json::toJsonText(request);
                   },
                   R"({"info":)" + kSenderJson +
                       R"(,"files":{},"groupContext":{"groupId":"g","groupName":"Team",)"
                       R"("memberCount":3,"ownerFingerprint":"FP"}})"},
        GoldenCase{"transfer answer",
                   [] {
                     PrepareUploadResponseDto response{"s1", {}};
                     // "f2" goes in before "f1" on purpose: the text must follow insertion order,
                     // and a sorted map would swap the two tokens.
                     response.files.insert_or_assign("f2", "t2");
                     response.files.insert_or_assign("f1", "t1");
                     return json::toJsonText(response);
                   },
                   R"({"sessionId":"s1","files":{"f2":"t2","f1":"t1"}})"},
        GoldenCase{
            "browser-share answer",
            [] {
              // Here "info" is an InfoDto, so the text has no port or protocol, unlike the sender
              // record of a transfer request.
              ReceiveRequestResponseDto response{
                  InfoDto{"Ana", kVersion, "Linux", DeviceType::desktop, "FP", true}, "d1", {}};
              response.files.insert_or_assign("f2", note());
              return json::toJsonText(response);
            },
            R"({"info":{"alias":"Ana","version":")" + kVersion +
                R"(","deviceModel":"Linux","deviceType":"desktop","fingerprint":"FP",)"
                R"("download":true},"sessionId":"d1","files":{"f2":{"id":"f2",)"
                R"("fileName":"notes","size":5,"fileType":"application/octet-stream",)"
                R"("hash":"cafe","preview":"hello"}}})"},
        GoldenCase{"metadata with both times, microseconds kept",
                   [] {
                     // The fraction length follows the value: 42 ms prints as .042, while 42 ms
                     // plus 250 us prints as .042250 so that no precision is lost.
                     return json::toJsonText(FileMetadata{kModified, kAccessed});
                   },
                   R"({"modified":"2024-03-07T09:05:03.042Z",)"
                   R"("accessed":"2024-03-07T10:05:03.042250Z"})"},
        GoldenCase{"metadata with the access time only",
                   [] {
                     // A missing time leaves its key out instead of writing null. With both times
                     // missing, as in the next case, the result is an empty object.
                     return json::toJsonText(FileMetadata{std::nullopt, kAccessed});
                   },
                   R"({"accessed":"2024-03-07T10:05:03.042250Z"})"},
        GoldenCase{"metadata without times", [] { return json::toJsonText(FileMetadata{}); },
                   "{}"}),
    [](const auto& info) { return zt::test_support::caseName(info.param.what); });

}  // namespace
}  // namespace zt::common
