// How the WebRTC receive service turns the native core's records into what the receive page
// shows: the session status of each transfer status, and the file records.

#include <gtest/gtest.h>

#include "app/provider/network/webrtc/webrtc_receive_service.h"

namespace zt::app {
namespace {

using Kind = core::RTCStatus::Kind;
using common::SessionStatus;

// Drives the conversion from a table, one row per status plus the row without one. A new transfer
// status needs its own row here, as nothing in the loop notices a missing one.
TEST(WebRtcReceiveRecords, EveryTransferStatusHasItsSessionStatus) {
  const std::vector<std::pair<std::optional<Kind>, SessionStatus>> cases = {
      {std::nullopt, SessionStatus::waiting},
      {Kind::SdpExchanged, SessionStatus::waiting},
      {Kind::Connected, SessionStatus::waiting},
      {Kind::PinRequired, SessionStatus::waiting},
      {Kind::TooManyAttempts, SessionStatus::tooManyAttempts},
      {Kind::Declined, SessionStatus::declined},
      {Kind::Sending, SessionStatus::sending},
      {Kind::Finished, SessionStatus::finished},
      {Kind::Error, SessionStatus::finishedWithErrors},
  };
  for (const auto& [kind, expected] : cases) {
    // Stays empty for the nullopt row, so the conversion is also called without a record.
    std::optional<core::RTCStatus> status;
    if (kind) status = core::RTCStatus{*kind, ""};
    // A failed row prints its kind as a number, or -1 for the row without a status, and the loop
    // goes on to the next row.
    EXPECT_EQ(toSessionStatus(status), expected) << (kind ? static_cast<int>(*kind) : -1);
  }
}

TEST(WebRtcReceiveRecords, FileRecordsKeepTheirFieldsAndDropUnreadableTimes) {
  // One time is readable and the other is not, so a single conversion shows that a bad time drops
  // only its own field.
  core::RTCFileDto file{"id-1",
                        "photo.jpg",
                        1234,
                        "image/jpeg",
                        "abc123",
                        std::string("p"),
                        core::RTCFileMetadata{"2024-03-01T10:20:30Z", "not a time"}};
  const common::FileDto converted = toFileDto(file);
  EXPECT_EQ(converted.id, "id-1");
  EXPECT_EQ(converted.fileName, "photo.jpg");
  EXPECT_EQ(converted.size, 1234);
  EXPECT_EQ(converted.fileType, common::FileType::image);
  EXPECT_EQ(converted.hash, std::nullopt) << "the native hash is dropped";
  EXPECT_EQ(converted.preview, "p");
  ASSERT_TRUE(converted.metadata);
  EXPECT_TRUE(converted.metadata->lastModified);
  EXPECT_EQ(converted.metadata->lastAccessed, std::nullopt);

  // The same record is used again without metadata: the result then has none at all, not an empty
  // one.
  file.metadata.reset();
  file.fileType = "application/pdf";
  EXPECT_EQ(toFileDto(file).metadata, std::nullopt);
  EXPECT_EQ(toFileDto(file).fileType, common::FileType::pdf);
}

}  // namespace
}  // namespace zt::app
