#include "app/core_api/native_record_text.h"

#include <gtest/gtest.h>

namespace zt::app {
namespace {

core::ClientInfo peer() {
  core::ClientInfo info;
  info.id = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
             0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  info.alias = "Nice Apple";
  info.version = "2.1";
  info.deviceType = core::SignalingDeviceType::Headless;
  info.token = "t";
  return info;
}

TEST(NativeRecordText, NamesEveryFieldAndVariant) {
  const std::string peerText =
      "ClientInfo(id: 12345678-9abc-def0-0123-456789abcdef, alias: Nice Apple, version: 2.1, "
      "deviceModel: null, deviceType: DeviceType.headless, token: t)";
  core::RTCFileDto file{"f1",
                        "a.txt",
                        5'000'000'000,
                        "text/plain",
                        std::nullopt,
                        "p",
                        core::RTCFileMetadata{"2024-01-01T00:00:00Z", std::nullopt}};
  const struct {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"ClientInfo", toString(peer()), peerText},
      {"Hello", toString(core::WsServerMessage{core::WsServerHello{peer(), {peer(), peer()}}}),
       "WsServerMessage.hello(client: " + peerText + ", peers: [" + peerText + ", " + peerText +
           "])"},
      {"Left", toString(core::WsServerMessage{core::WsServerLeft{peer().id}}),
       "WsServerMessage.left(peerId: 12345678-9abc-def0-0123-456789abcdef)"},
      {"Offer", toString(core::WsServerMessage{core::WsServerOffer{{peer(), "s1", "eJw"}}}),
       "WsServerMessage.offer(field0: WsServerSdpMessage(peer: " + peerText +
           ", sessionId: s1, sdp: eJw))"},
      {"ErrorCode", toString(core::WsServerMessage{core::WsServerError{4001}}),
       "WsServerMessage.error(code: 4001)"},
      {"StatusWithoutData", toString(core::RTCStatus{core::RTCStatus::Kind::TooManyAttempts, ""}),
       "RTCStatus.tooManyAttempts()"},
      {"StatusError", toString(core::RTCStatus{core::RTCStatus::Kind::Error, "x"}),
       "RTCStatus.error(field0: x)"},
      {"FileDto", toString(file),
       "RTCFileDto(id: f1, fileName: a.txt, size: 5000000000, fileType: text/plain, sha256: "
       "null, preview: p, metadata: RTCFileMetadata(modified: 2024-01-01T00:00:00Z, accessed: "
       "null))"},
      {"Proposing",
       toString(
           core::ProposingClientInfo{"me", "2.1", "Linux", core::SignalingDeviceType::Desktop}),
       "ProposingClientInfo(alias: me, version: 2.1, deviceModel: Linux, deviceType: "
       "DeviceType.desktop)"},
      {"KeyPairHidesThePrivateKey", toString(core::KeyPair{"secret", "pub"}),
       "KeyPair(privateKey: <hidden>, publicKey: pub)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
}  // namespace zt::app
