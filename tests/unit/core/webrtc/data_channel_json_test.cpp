/*
 * Pins the exact JSON text that the data-channel writers produce and the exact error text that the
 * readers give for bad input. The write tests compare whole strings, so key order and left-out
 * fields count, and the file list is also read back. The read tests run mostly from tables of
 * input and expected error, with errorOf turning a thrown error into a comparable string. The last
 * two tests cover the layers around the readers: the parse functions, which replace the reader's
 * text with a fixed one, and the size cap on messages put together from chunks.
 */
#include "core/src/webrtc/data_channel_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace zt::core {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives the text of the error that `read` throws. A read that succeeds yields "(no error)", which
// no table expects, so it shows up as an ordinary mismatch. Another exception type is not caught
// here and fails the test by itself.
std::string errorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const DataChannelJsonError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DataChannelJsonWrite, CompactWithFixedKeyOrder) {
  using FileList = RTCFileListResponse::Status;
  // The status decides which fields are written: a declined response has neither files nor a
  // public key, even though the struct has room for both.
  const std::string declined = writeMessage(RTCFileListResponse{FileList::Declined, {}, ""});
  EXPECT_EQ(declined, R"({"status":"DECLINED"})");
  EXPECT_EQ(declined.size(), 21u);
  // The token is set on purpose to show that it is dropped for this status, while PinRequired
  // below keeps it.
  const std::string invalid =
      writeMessage(RTCTokenResponse{RTCTokenResponse::Status::InvalidSignature, "ignored"});
  EXPECT_EQ(invalid, R"({"status":"INVALID_SIGNATURE"})");
  EXPECT_EQ(invalid.size(), 30u);
  EXPECT_EQ(writeMessage(RTCTokenResponse{RTCTokenResponse::Status::PinRequired, "t"}),
            R"({"status":"PIN_REQUIRED","token":"t"})");
  // An absent error leaves its key out instead of writing null.
  EXPECT_EQ(writeMessage(RTCSendFileResponse{"f", true, std::nullopt}),
            R"({"id":"f","success":true})");
  EXPECT_EQ(writeMessage(RTCSendFileResponse{"f", false, "disk full"}),
            R"({"id":"f","success":false,"error":"disk full"})");
  EXPECT_EQ(writeMessage(RTCFileListResponse{FileList::Ok, {{"a", "1"}, {"b", "2"}}, ""}),
            R"({"status":"OK","files":{"a":"1","b":"2"}})");
  EXPECT_EQ(writeMessage(RTCPairResponse{RTCPairResponse::Status::Ok, "pem"}),
            R"({"status":"OK","publicKey":"pem"})");
  EXPECT_EQ(writeMessage(RTCSendFileHeaderRequest{"i", "t"}), R"({"id":"i","token":"t"})");
  EXPECT_EQ(writeMessage(RTCNonceMessage{"n\x01\""}), "{\"nonce\":\"n\\u0001\\\"\"}");
}

TEST(DataChannelJsonWrite, FileListLeavesAbsentFieldsOut) {
  // The first file has no optional field, the second has the largest 64-bit size, an empty type
  // and metadata with nothing in it, and the third has full metadata.
  const std::vector<RTCFileDto> files = {
      {"1", "a.txt", 5, "text/plain", {}, {}, {}},
      {"2", "b", 18446744073709551615ULL, "", "ab", "p", RTCFileMetadata{}},
      {"3", "c", 0, "x", {}, {}, RTCFileMetadata{"m", "a"}},
  };
  const std::string json = writeFileDtoList(files);
  // Absent and empty differ: no metadata leaves the key out, metadata without times is written as
  // {}, and an empty fileType is still written because the field is required.
  EXPECT_EQ(
      json,
      R"([{"id":"1","fileName":"a.txt","size":5,"fileType":"text/plain"},)"
      R"({"id":"2","fileName":"b","size":18446744073709551615,"fileType":"","sha256":"ab","preview":"p","metadata":{}},)"
      R"({"id":"3","fileName":"c","size":0,"fileType":"x","metadata":{"modified":"m","accessed":"a"}}])");
  // Reading back must keep that difference, and the size must not pass through a double, which
  // would round 18446744073709551615 up to 18446744073709551616.
  EXPECT_EQ(readFileDtoList(json), files);
  const RTCPinSendingResponse ok{RTCPinSendingResponse::Status::Ok, files};
  EXPECT_EQ(readPinSendingResponse(writeMessage(ok)), ok);
}

struct FileCase {
  std::string name;
  std::string json;
  std::string error;  // empty: reads
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class FileDtoRead : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileDtoRead, ReadsOrFails) {
  if (GetParam().error.empty()) {
    // Rows without an error check only that reading succeeds; the values read are not compared.
    EXPECT_NO_THROW(readFileDtoList(GetParam().json));
  } else {
    // The whole text is compared. Errors from the file list carry no line and column, unlike those
    // of the plain records further down.
    EXPECT_EQ(errorOf([&] { readFileDtoList(GetParam().json); }), GetParam().error);
  }
}

// The four required fields without braces, so that a row can put other keys before or after them.
// IdTwice uses this: its own "id" comes first and the one in here becomes the duplicate.
const std::string kRequired = R"("id":"1","fileName":"a","size":1,"fileType":"t")";

// Keys are case-sensitive, so "Size" is skipped as unknown and does not stand in for "size". A
// number beyond 64 bits is read as floating point and refused as a wrong type, whereas -1 is an
// integer with a wrong value. Missing fields are noticed at the end of the object, so a wrong type
// met earlier is reported first. A file may also be an array, but then it needs exactly seven
// elements, with null for the absent optionals.
INSTANTIATE_TEST_SUITE_P(
    Files, FileDtoRead,
    ::testing::Values(
        FileCase{"Empty", "[]", ""},
        FileCase{"NullOptionals",
                 "[{" + kRequired + R"(,"sha256":null,"preview":null,"metadata":null}])", ""},
        FileCase{"UnknownKeysSkipped", R"([{"hash":{"a":[1]},"Size":[],)" + kRequired + "}]", ""},
        FileCase{"Positional", R"([["1","a",1,"t",null,null,["m",null]]])", ""},
        FileCase{"SizeMax",
                 R"([{"id":"1","fileName":"a","size":18446744073709551615,"fileType":"t"}])", ""},
        FileCase{"NotArray", R"({"id":"1"})", "invalid type: map, expected a sequence"},
        FileCase{"ElementNotObject", R"(["x"])",
                 "invalid type: string \"x\", expected struct FileDto"},
        FileCase{"IdTwice", R"([{"id":"1",)" + kRequired + "}]", "duplicate field `id`"},
        FileCase{"SizeMissingAfterCase", R"([{"id":"1","fileName":"a","Size":1,"fileType":"t"}])",
                 "missing field `size`"},
        FileCase{"SizeNegative", R"([{"id":"1","fileName":"a","size":-1,"fileType":"t"}])",
                 "invalid value: integer `-1`, expected u64"},
        FileCase{"SizeBeyond",
                 R"([{"id":"1","fileName":"a","size":18446744073709551616,"fileType":"t"}])",
                 "invalid type: floating point `18446744073709551616.0`, expected u64"},
        FileCase{"SizeFraction", R"([{"id":"1","fileName":"a","size":1.0,"fileType":"t"}])",
                 "invalid type: floating point `1.0`, expected u64"},
        FileCase{"SizeHuge", R"([{"id":"1","fileName":"a","size":1e300,"fileType":"t"}])",
                 "invalid type: floating point `1e+300`, expected u64"},
        FileCase{"SizeText", R"([{"id":"1","fileName":"a","size":"12","fileType":"t"}])",
                 "invalid type: string \"12\", expected u64"},
        FileCase{"TypeErrorBeforeMissing", R"([{"id":"1","fileName":5,"fileType":"t"}])",
                 "invalid type: integer `5`, expected a string"},
        FileCase{"IdNull", R"([{"id":null,"fileName":"a","size":1,"fileType":"t"}])",
                 "invalid type: null, expected a string"},
        FileCase{"MetadataText", "[{" + kRequired + R"(,"metadata":"x"}])",
                 "invalid type: string \"x\", expected struct FileMetadata"},
        FileCase{"MetadataKeyTwice",
                 "[{" + kRequired + R"(,"metadata":{"modified":"a","modified":"a"}}])",
                 "duplicate field `modified`"},
        FileCase{"PositionalSix", R"([["1","a",1,"t",null,null]])",
                 "invalid length 6, expected struct FileDto with 7 elements"},
        FileCase{"PositionalEight", R"([["1","a",1,"t",null,null,null,null]])",
                 "invalid length 8, expected 7 elements in sequence"}),
    [](const auto& info) { return info.param.name; });

TEST(DataChannelJsonRead, PlainRecordsCarryThePosition) {
  // The column counts from 1 and points at the last character read. In {"token":null} the key and
  // colon take 9 characters and null ends at 13, hence column 13. With a repeated key it is the
  // closing quote of the second "token", at 20. A line break starts the column again at 0.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"nonce":"a"} {})", "trailing characters at line 1 column 15"},
      {R"({"token":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"other":1})", "missing field `token` at line 1 column 11"},
      {R"({"token":"a","token":"a"})", "duplicate field `token` at line 1 column 20"},
      {R"("x")", "invalid type: string \"x\", expected struct RTCTokenRequest at line 1 column 3"},
      {R"(["a","b"])", "trailing characters at line 1 column 8"},
      {R"([])",
       "invalid length 0, expected struct RTCTokenRequest with 1 element at line 1 column 2"},
      {R"({"token":"a")", "EOF while parsing an object at line 1 column 12"},
      {R"({"token":"a)", "EOF while parsing a string at line 1 column 11"},
      {R"({"token":"a",})", "trailing comma at line 1 column 14"},
      {R"({"token" "a"})", "expected `:` at line 1 column 10"},
      {R"({token:1})", "key must be a string at line 1 column 2"},
      {R"({"token":"a"])", "expected `,` or `}` at line 1 column 13"},
      {R"([1)", "EOF while parsing a list at line 1 column 2"},
      {R"({"token":x})", "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { readTokenRequest(c.json); }), c.error) << c.json;
  }
  // Whitespace after the value is accepted; other text there is an error.
  EXPECT_EQ(readTokenRequest("{\"token\":\"a\"}\n"), RTCTokenRequest{"a"});
  // A record may also come as an array with its fields in order.
  EXPECT_EQ(readTokenRequest(R"(["a"])"), RTCTokenRequest{"a"});
  // Keys may come in any order, and an unknown one is skipped together with its value.
  EXPECT_EQ(readSendFileHeaderRequest(R"({"token":"t","x":{},"id":"i"})"),
            (RTCSendFileHeaderRequest{"i", "t"}));
}

TEST(DataChannelJsonRead, NestingStopsAtLevel128) {
  // The object is the first level and the 126 arrays bring it to 127, the deepest that is read.
  // One more array makes 128 and fails. The limit holds even though "x" is an unknown key whose
  // value is thrown away.
  const std::string deep127 =
      R"({"pin":"1","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(readPinMessage(deep127), RTCPinMessage{"1"});
  const std::string deep128 =
      R"({"pin":"1","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_THAT(errorOf([&] { readPinMessage(deep128); }), StartsWith("recursion limit exceeded"));
}

TEST(DataChannelJsonRead, TaggedRecords) {
  using Token = RTCTokenResponse::Status;
  // The status may follow the fields that depend on it, so the reader cannot rely on seeing it
  // first.
  EXPECT_EQ(readTokenResponse(R"({"token":"t","status":"OK"})"),
            (RTCTokenResponse{Token::Ok, "t"}));
  // A token sent with a status that has none is ignored, so the result holds an empty one.
  EXPECT_EQ(readTokenResponse(R"({"status":"INVALID_SIGNATURE","token":"t"})"),
            (RTCTokenResponse{Token::InvalidSignature, ""}));
  // In array form the status comes first and the fields of that status follow.
  EXPECT_EQ(readTokenResponse(R"(["PIN_REQUIRED","t"])"),
            (RTCTokenResponse{Token::PinRequired, "t"}));
  using FileList = RTCFileListResponse::Status;
  EXPECT_EQ(readFileListResponse(R"({"status":"OK","files":{}})"),
            (RTCFileListResponse{FileList::Ok, {}, ""}));
  // In the file map a repeated key is no error and the last value wins, unlike a repeated field of
  // a record.
  EXPECT_EQ(readFileListResponse(R"({"status":"OK","files":{"a":"1","a":"2"}})"),
            (RTCFileListResponse{FileList::Ok, {{"a", "2"}}, ""}));
  EXPECT_EQ(readFileListResponse(R"({"status":"PAIR","publicKey":"pem"})"),
            (RTCFileListResponse{FileList::Pair, {}, "pem"}));
  EXPECT_EQ(readPinReceivingResponse(R"({"status":"TOO_MANY_ATTEMPTS","x":1})").status,
            RTCPinReceivingResponse::Status::TooManyAttempts);

  // Errors about the status or the outer value end with a position, while errors in the fields
  // that belong to a status do not. Array lengths leave out the status: ["OK"] counts as length 0
  // and ["DECLINED",1] as length 1.
  const struct {
    std::string name;
    // A function per row, because the rows use different readers.
    std::function<void()> read;
    std::string error;
  } cases[] = {
      {"OkWithoutToken", [] { readTokenResponse(R"({"status":"OK"})"); }, "missing field `token`"},
      {"TokenNull", [] { readTokenResponse(R"({"status":"OK","token":null})"); },
       "invalid type: null, expected a string"},
      {"StatusCase", [] { readPinSendingResponse(R"({"status":"Ok"})"); },
       "unknown variant `Ok`, expected one of `OK`, `PIN_REQUIRED`, `TOO_MANY_ATTEMPTS` at line "
       "1 column 14"},
      {"NoStatus", [] { readTokenResponse(R"({"token":"t"})"); },
       "missing field `status` at line 1 column 13"},
      {"StatusTwice", [] { readTokenResponse(R"({"status":"OK","status":"OK","token":"t"})"); },
       "duplicate field `status` at line 1 column 23"},
      {"StatusNotText", [] { readTokenResponse(R"({"status":1})"); },
       "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {"NotObject", [] { readFileListResponse("true"); },
       "invalid type: boolean `true`, expected internally tagged enum RTCFileListResponse at "
       "line 1 column 4"},
      {"EmptyArray", [] { readTokenResponse("[]"); }, "missing field `status` at line 1 column 2"},
      {"ArrayShort", [] { readTokenResponse(R"(["OK"])"); },
       "invalid length 0, expected struct variant RTCTokenResponse::Ok with 1 element"},
      {"ArrayLong", [] { readFileListResponse(R"(["DECLINED",1])"); },
       "invalid length 1, expected 0 elements in sequence"},
      {"FilesNotMap", [] { readFileListResponse(R"({"status":"OK","files":[]})"); },
       "invalid type: sequence, expected a map"},
      {"FileTokenNotText", [] { readFileListResponse(R"({"status":"OK","files":{"a":1}})"); },
       "invalid type: integer `1`, expected a string"},
      {"FilesNotList", [] { readPinSendingResponse(R"({"status":"OK","files":{}})"); },
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.read), c.error) << c.name;
}

TEST(DataChannelJsonRead, PinResponsesHideTheReadersText) {
  // Empty input, a missing status, a status in the wrong case and a byte that is not valid UTF-8
  // fail for different reasons, yet must give the same text.
  for (const std::string bytes : {"", "{}", R"({"status":"ok"})", "\xFF"}) {
    EXPECT_EQ(errorOf([&] { parsePinSendingResponse(bytes); }), "Failed to parse pin response");
    EXPECT_EQ(errorOf([&] { parsePinReceivingResponse(bytes); }), "Failed to parse pin response");
  }
  // The status is fine here and the failure lies in its files, so errors in the fields are covered
  // too.
  EXPECT_EQ(errorOf([] { parsePinSendingResponse(R"({"status":"OK","files":1})"); }),
            "Failed to parse pin response");
  EXPECT_EQ(parsePinReceivingResponse(R"({"status":"PIN_REQUIRED"})").status,
            RTCPinReceivingResponse::Status::PinRequired);
}

TEST(DataChannelJsonRead, ChunkedMessageStopsAtTheCap) {
  std::string message;
  const std::string chunk(16'384, 'x');
  // 4194304 / 16384 is exactly 256 chunks, so the loop lands on the cap itself. A chunk size that
  // does not divide the cap would stop short of it and fail the check below.
  for (std::size_t i = 0; i < kMaxChunkedMessageBytes / chunk.size(); ++i) {
    appendMessageChunk(message, chunk);
  }
  EXPECT_EQ(message.size(), kMaxChunkedMessageBytes);
  // The cap is inclusive: a message of exactly that size is accepted and one byte more throws. The
  // size is checked before anything is appended, so the message stays as it was.
  EXPECT_EQ(errorOf([&] { appendMessageChunk(message, "x"); }),
            "Control message larger than 4194304 bytes");
  EXPECT_EQ(message.size(), kMaxChunkedMessageBytes) << "the refused chunk is not kept";
}

}  // namespace
}  // namespace zt::core
