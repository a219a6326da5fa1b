/*
 * Checks the file description exchanged as JSON: its MIME type lookup, its reading and writing,
 * its equality and hash, and two summaries over lists of file statuses. Required fields are read
 * strictly, and an error names the key at fault, while an unknown file type or metadata that is no
 * object is tolerated. A few fields are deliberately left out of a step: targetIsV1 is not
 * written, and metadata does not count in comparisons. The tests are mostly tables, and most
 * failure messages print the input concerned.
 */
#include "common/model/dto/file_dto.h"

#include <gtest/gtest.h>

#include "common/model/dto/file_status.h"
#include "common/model/dto/mime_types.h"
#include "platform/json/mapper.h"

namespace zt::common {
namespace {

namespace json = platform::json;
using namespace std::chrono;

// Sets only the id and the name, so the file type keeps its default and is not derived from the
// extension.
FileDto named(std::string name) {
  FileDto file;
  file.id = "f";
  file.fileName = std::move(name);
  return file;
}

TEST(FileDto, MimeTypeComesFromTheExtensionOfTheLastPathComponent) {
  struct Case {
    const char* fileName;
    std::string_view mime;
    FileType decoded;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", "image/jpeg", FileType::image},
      {"PHOTO.JPEG", "image/jpeg", FileType::image},
      {"shot.png", "image/png", FileType::image},
      {"clip.mp4", "video/mp4", FileType::video},
      {"Clip.MKV", "video/x-matroska", FileType::video},
      {"paper.pdf", "application/pdf", FileType::pdf},
      {"readme.txt", "text/plain", FileType::text},
      {"page.html", "text/html", FileType::text},
      {"app.apk", "application/vnd.android.package-archive", FileType::apk},
      {"song.mp3", "audio/mpeg", FileType::other},
      {"backup.tar.gz", "application/gzip", FileType::other},
      {"report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       FileType::other},
      {"notes", "application/octet-stream", FileType::other},
      {"trailing.", "application/octet-stream", FileType::other},
      {"archive.unknownext", "application/octet-stream", FileType::other},
      {"album.2024/notes", "application/octet-stream", FileType::other},
      {"album.2024\\cover.png", "image/png", FileType::image},
      {"", "application/octet-stream", FileType::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(named(c.fileName).lookupMime(), c.mime) << c.fileName;
    EXPECT_EQ(decodeFromMime(named(c.fileName).lookupMime()), c.decoded) << c.fileName;
  }
}

TEST(FileDto, DecodeFromMimeTestsPrefixesCaseSensitively) {
  struct Case {
    const char* mime;
    FileType type;
  };
  // The slash is part of the prefix, so "image" alone is not an image. PDF and APK need the whole
  // text: "application/pdfx" gives other.
  const std::vector<Case> cases = {
      {"image/png", FileType::image},
      {"video/webm", FileType::video},
      {"application/pdf", FileType::pdf},
      {"text/plain", FileType::text},
      {"application/vnd.android.package-archive", FileType::apk},
      {"Image/png", FileType::other},
      {"APPLICATION/PDF", FileType::other},
      {"application/pdfx", FileType::other},
      {"image", FileType::other},
      {"", FileType::other},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeFromMime(c.mime), c.type) << c.mime;
}

TEST(FileDto, ReadsFileTypeAsMimeTypeOrExactName) {
  struct Case {
    const char* fileType;
    FileType type;
  };
  // "image" is refused by decodeFromMime but accepted here as the name of a file type. "IMAGE"
  // matches neither form and becomes other, without an error.
  const std::vector<Case> cases = {
      {"image/png", FileType::image},
      {"text/plain", FileType::text},
      {"application/pdf", FileType::pdf},
      {"image", FileType::image},
      {"apk", FileType::apk},
      {"IMAGE", FileType::other},
      {"other", FileType::other},
      {"application/zip", FileType::other},
      {"application/octet-stream", FileType::other},
  };
  for (const auto& c : cases) {
    // The type is pasted into the JSON unescaped, which works only while no case contains a quote
    // or a backslash.
    const auto file = json::fromJsonText<FileDto>(
        std::string(R"({"id":"f","fileName":"x","size":1,"fileType":")") + c.fileType + "\"}");
    EXPECT_EQ(file.fileType, c.type) << c.fileType;
  }
}

TEST(FileDto, DecodeIsStrict) {
  struct Case {
    const char* json;
    std::string failingKey;  // empty: reads
  };
  // The size must be an integer of at least 0: 12.0 and "12" are refused although their value
  // would fit. For hash and preview null is as good as absent, but a value of another type is an
  // error.
  const std::vector<Case> cases = {
      {R"({"id":"f","fileName":"a","size":12,"fileType":"text/plain"})", ""},
      {R"({"id":"f","fileName":"a","size":12,"fileType":"text/plain","hash":null,"preview":null})",
       ""},
      {R"({"id":"f","fileName":"a","size":12.0,"fileType":"text/plain"})", "size"},
      {R"({"id":"f","fileName":"a","size":"12","fileType":"text/plain"})", "size"},
      {R"({"id":"f","fileName":"a","size":-1,"fileType":"text/plain"})", "size"},
      {R"({"id":"f","fileName":"a","size":0,"fileType":"text/plain"})", ""},
      {R"({"id":"f","fileName":"a","fileType":"text/plain"})", "size"},
      {R"({"id":"f","fileName":"a","size":12})", "fileType"},
      {R"({"id":"f","fileName":"a","size":12,"fileType":3})", "fileType"},
      {R"({"id":7,"fileName":"a","size":12,"fileType":"text/plain"})", "id"},
      {R"({"id":"f","size":12,"fileType":"text/plain"})", "fileName"},
      {R"({"id":"f","fileName":"a","size":12,"fileType":"text/plain","hash":5})", "hash"},
      {R"({"id":"f","fileName":"a","size":12,"fileType":"text/plain","preview":[]})", "preview"},
  };
  for (const auto& c : cases) {
    if (c.failingKey.empty()) {
      EXPECT_NO_THROW(json::fromJsonText<FileDto>(c.json)) << c.json;
      continue;
    }
    // Written as try and catch because the key inside the error is checked too. ADD_FAILURE
    // records the failure without throwing, so the loop goes on with the next case.
    try {
      json::fromJsonText<FileDto>(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const json::MappingError& error) {
      EXPECT_EQ(error.key(), c.failingKey) << c.json;
    }
  }
  // The top level has to be an object; only the kind of error is checked here.
  EXPECT_THROW(json::fromJsonText<FileDto>("[]"), json::MappingError);
}

TEST(FileDto, MetadataThatIsNoObjectReadsAsAbsent) {
  // Left without its closing brace so that each check can append a metadata field or just close
  // the object.
  const std::string base = R"({"id":"f","fileName":"a","size":1,"fileType":"text/plain")";
  for (const char* metadata : {R"("2024-03-07")", "null", "[]", "3"}) {
    // Unlike a hash of the wrong type, metadata that is a string, null, an array or a number does
    // not fail the whole file.
    EXPECT_EQ(json::fromJsonText<FileDto>(base + R"(,"metadata":)" + metadata + "}").metadata,
              std::nullopt)
        << metadata;
  }
  EXPECT_EQ(json::fromJsonText<FileDto>(base + "}").metadata, std::nullopt);

  const auto file =
      json::fromJsonText<FileDto>(base + R"(,"metadata":{"modified":"2024-03-07T09:05:03.042Z"}})");
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(file.metadata.has_value());
  EXPECT_EQ(file.metadata->lastModified, sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms);
  EXPECT_EQ(file.metadata->lastAccessed, std::nullopt);
  // The time is written back with its milliseconds, and the absent access time leaves no key at
  // all, not even a null.
  EXPECT_EQ(json::toJson(file).at("metadata").dump(), R"({"modified":"2024-03-07T09:05:03.042Z"})");

  // The same moment given as a number: 1709769600 s is the start of 7 March 2024 UTC, 9:05:03 adds
  // 32703 s, and the last three digits are the 42 ms.
  EXPECT_EQ(json::fromJsonText<FileDto>(base + R"(,"metadata":{"accessed":1709802303042}})")
                .metadata->lastAccessed,
            sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms)
      << "epoch milliseconds";
  // Once metadata is an object, its content is read strictly, so an unreadable time is an error
  // and not an absent value.
  EXPECT_THROW(json::fromJsonText<FileDto>(base + R"(,"metadata":{"modified":"soon"}})"),
               json::MappingError);
}

TEST(FileDto, ReadsTargetIsV1FalseAndNeverWritesIt) {
  FileDto file = named("a.png");
  file.targetIsV1 = true;
  // The flag is true before writing and false after reading back, so it does not survive a trip
  // through JSON.
  const auto written = json::toJson(file);
  EXPECT_FALSE(written.contains("targetIsV1"));
  // The name ends in .png, yet the default type is written: writing does not look at the
  // extension.
  EXPECT_EQ(written.at("fileType"), "other");
  EXPECT_FALSE(json::fromJson<FileDto>(written).targetIsV1);
}

TEST(FileDto, EqualityAndHashIgnoreMetadata) {
  FileDto a = named("a.png");
  FileDto b = a;
  b.metadata = FileMetadata{sys_days{2024y / March / 7}, std::nullopt};
  EXPECT_EQ(a, b);
  EXPECT_EQ(json::hashOf(a), json::hashOf(b));

  struct Change {
    const char* field;
    void (*apply)(FileDto&);
  };
  // Each entry changes one field of a copy, and both equality and hash have to notice it. A field
  // added to the comparison needs an entry here to be covered.
  const std::vector<Change> changes = {
      {"id", [](FileDto& f) { f.id = "g"; }},
      {"fileName", [](FileDto& f) { f.fileName = "b.png"; }},
      {"size", [](FileDto& f) { f.size = 9; }},
      {"fileType", [](FileDto& f) { f.fileType = FileType::image; }},
      {"hash", [](FileDto& f) { f.hash = "h"; }},
      {"preview", [](FileDto& f) { f.preview = "p"; }},
      {"targetIsV1", [](FileDto& f) { f.targetIsV1 = true; }},
  };
  for (const auto& change : changes) {
    FileDto changed = a;
    change.apply(changed);
    EXPECT_NE(a, changed) << change.field;
    EXPECT_NE(json::hashOf(a), json::hashOf(changed)) << change.field;
  }
}

TEST(FileStatus, FinishedOrErrorAndFinishedOrSkipped) {
  using S = FileStatus;
  struct Case {
    std::vector<FileStatus> statuses;
    bool finishedOrError;
    bool finishedOrSkipped;
  };
  // An empty list counts as done in both senses. A failed file satisfies only the first check and
  // a skipped one satisfies both, while a single file still sending or queued makes both false.
  const std::vector<Case> cases = {
      {{}, true, true},
      {{S::finished, S::skipped}, true, true},
      {{S::finished, S::failed}, true, false},
      {{S::finished, S::sending}, false, false},
      {{S::queue}, false, false},
      {{S::failed}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFinishedOrError(c.statuses), c.finishedOrError) << c.statuses.size();
    EXPECT_EQ(isFinishedOrSkipped(c.statuses), c.finishedOrSkipped) << c.statuses.size();
  }
}

}  // namespace
}  // namespace zt::common
