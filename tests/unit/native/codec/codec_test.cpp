#include "native/src/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace zt::native {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

Uuid sampleUuid() {
  Uuid id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

constexpr std::string_view kSampleUuidHex = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";

struct GoldenCase {
  std::string name;
  std::function<void(WireWriter&)> encode;
  std::string expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class CodecGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CodecGolden, WritesExactBytes) {
  WireWriter w;
  GetParam().encode(w);
  EXPECT_EQ(w.bytes(), hex(GetParam().expected));
}

ClientInfo sampleClient() {
  return ClientInfo{sampleUuid(), "a", "2", std::nullopt, SignalingDeviceType::Desktop, "t"};
}

INSTANTIATE_TEST_SUITE_P(
    Values, CodecGolden,
    ::testing::Values(
        GoldenCase{"EmptyText", [](WireWriter& w) { encodeText("", w); }, "00 00 00 00"},
        GoldenCase{"AbsentOptional", [](WireWriter& w) { encodeOptionalText(std::nullopt, w); },
                   "00"},
        GoldenCase{"PresentOptional", [](WireWriter& w) { encodeOptionalText("é", w); },
                   "01 02 00 00 00 C3 A9"},
        GoldenCase{"ErrorCode4001",
                   [](WireWriter& w) { encodeWsServerMessage(core::WsServerError{4001}, w); },
                   "06 00 00 00 A1 0F"},
        GoldenCase{"StatusErrorText",
                   [](WireWriter& w) {
                     encodeRtcStatus({RTCStatus::Kind::Error, "x"}, w);
                   },
                   "07 00 00 00 01 00 00 00 78"},
        GoldenCase{"StatusFinishedHasNoData",
                   [](WireWriter& w) {
                     encodeRtcStatus({RTCStatus::Kind::Finished, "ignored"}, w);
                   },
                   "06 00 00 00"},
        GoldenCase{
            "LeftCarriesUuidAsByteVector",
            [](WireWriter& w) { encodeWsServerMessage(core::WsServerLeft{sampleUuid()}, w); },
            "03 00 00 00 10 00 00 00 " + std::string(kSampleUuidHex)},
        GoldenCase{"FileDtoLargeSize",
                   [](WireWriter& w) {
                     encodeFileDto({"i", "n", 5'000'000'000ULL, "t", {}, {}, {}}, w);
                   },
                   "01 00 00 00 69 01 00 00 00 6E 00 F2 05 2A 01 00 00 00 01 00 00 00 74 "
                   "00 00 00"},
        GoldenCase{"ClientInfoFieldOrder",
                   [](WireWriter& w) { encodeClientInfo(sampleClient(), w); },
                   "10 00 00 00 " + std::string(kSampleUuidHex) +
                       " 01 00 00 00 61 01 00 00 00 32 00 01 01 00 00 00 01 00 00 00 74"},
        GoldenCase{"OfferWritesSdpFieldsAfterIndex",
                   [](WireWriter& w) {
                     encodeWsServerMessage(core::WsServerOffer{{sampleClient(), "s", "d"}}, w);
                   },
                   "04 00 00 00 10 00 00 00 " + std::string(kSampleUuidHex) +
                       " 01 00 00 00 61 01 00 00 00 32 00 01 01 00 00 00 01 00 00 00 74"
                       " 01 00 00 00 73 01 00 00 00 64"},
        GoldenCase{"KeyPairPrivateFirst",
                   [](WireWriter& w) {
                     encodeKeyPair({"p", "q"}, w);
                   },
                   "01 00 00 00 70 01 00 00 00 71"},
        GoldenCase{"HandleResultNumberThenSize",
                   [](WireWriter& w) {
                     encodeHandleResult({5, 64}, w);
                   },
                   "05 00 00 00 00 00 00 00 40 00 00 00"},
        GoldenCase{"SinkIsDecimalText", [](WireWriter& w) { encodeSinkPort(-12, w); },
                   "03 00 00 00 2D 31 32"},
        GoldenCase{"SuccessReplyWithoutValue",
                   [](WireWriter& w) { w = WireWriter(ReplyKind::Success); }, "00"},
        GoldenCase{"EndOfStream", [](WireWriter& w) { w = WireWriter(ReplyKind::EndOfStream); },
                   "02"},
        GoldenCase{"ErrorReply",
                   [](WireWriter& w) {
                     w = WireWriter(ReplyKind::Error);
                     w.writeText("e");
                   },
                   "01 01 00 00 00 65"}),
    [](const auto& info) { return info.param.name; });

// Reads the arguments of one call the way the dispatcher does: every value, then finish.
struct DecodeCase {
  std::string name;
  std::string buffer;
  std::function<void(WireReader&)> decode;
  std::string faultContains;  // empty: decodes
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class CodecDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodecDecode, DecodesOrFaults) {
  const Bytes buffer = hex(GetParam().buffer);
  WireReader r(buffer);
  const auto run = [&] {
    GetParam().decode(r);
    r.finish();
  };
  if (GetParam().faultContains.empty()) {
    EXPECT_NO_THROW(run());
  } else {
    try {
      run();
      ADD_FAILURE() << "decoded without a fault";
    } catch (const CodecFault& fault) {
      EXPECT_THAT(fault.what(), ::testing::HasSubstr(GetParam().faultContains));
    }
  }
}

const auto kText = [](WireReader& r) { decodeText(r); };
const auto kTextIsX = [](WireReader& r) { EXPECT_EQ(decodeText(r), "x"); };

INSTANTIATE_TEST_SUITE_P(
    Arguments, CodecDecode,
    ::testing::Values(
        DecodeCase{"ExactText", "01 00 00 00 78", kTextIsX, ""},
        DecodeCase{"OneByteShort", "02 00 00 00 78", kText, "failed to fill whole buffer"},
        DecodeCase{"CountShort", "01 00 00", kText, "failed to fill whole buffer"},
        DecodeCase{"OneByteExtra", "01 00 00 00 78 00", kTextIsX, "data length"},
        DecodeCase{"HugeCountFailsWithoutAllocating", "FF FF FF 7F 78", kText,
                   "failed to fill whole buffer"},
        DecodeCase{"BadUtf8", "03 00 00 00 61 C3 28", kText, "invalid utf-8"},
        DecodeCase{"Utf8Surrogate", "03 00 00 00 ED A0 80", kText, "from index 0"},
        DecodeCase{"Uuid16", "10 00 00 00 " + std::string(kSampleUuidHex),
                   [](WireReader& r) { EXPECT_EQ(decodeUuid(r), sampleUuid()); }, ""},
        DecodeCase{"Uuid15", "0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   [](WireReader& r) { decodeUuid(r); }, "fail to decode uuid"},
        DecodeCase{"Uuid17", "11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   [](WireReader& r) { decodeUuid(r); }, "fail to decode uuid"},
        DecodeCase{
            "DeviceType4IsServer", "04 00 00 00",
            [](WireReader& r) { EXPECT_EQ(decodeDeviceType(r), SignalingDeviceType::Server); }, ""},
        DecodeCase{"DeviceType5", "05 00 00 00", [](WireReader& r) { decodeDeviceType(r); },
                   "Invalid variant for DeviceType: 5"},
        DecodeCase{"DeviceTypeMinus1", "FF FF FF FF", [](WireReader& r) { decodeDeviceType(r); },
                   "Invalid variant for DeviceType: -1"},
        DecodeCase{"SinkSigned", "03 00 00 00 2B 31 32",
                   [](WireReader& r) { EXPECT_EQ(decodeSinkPort(r), 12); }, ""},
        DecodeCase{"SinkMinimum",
                   "14 00 00 00 2D 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 38",
                   [](WireReader& r) { EXPECT_EQ(decodeSinkPort(r), INT64_MIN); }, ""},
        DecodeCase{"SinkNotDecimal", "03 00 00 00 31 32 61",
                   [](WireReader& r) { decodeSinkPort(r); }, "invalid digit"},
        DecodeCase{"SinkEmpty", "00 00 00 00", [](WireReader& r) { decodeSinkPort(r); },
                   "empty string"},
        DecodeCase{"SinkOverflow",
                   "14 00 00 00 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 38 30",
                   [](WireReader& r) { decodeSinkPort(r); }, "too large"},
        DecodeCase{"PresenceSevenIsPresent", "07 01 00 00 00 78",
                   [](WireReader& r) { EXPECT_EQ(decodeOptionalText(r), "x"); }, ""},
        DecodeCase{"FlagSevenIsTrue", "01 00 00 00 69 07 00",
                   [](WireReader& r) { EXPECT_TRUE(decodeSendFileResponse(r).success); }, ""},
        DecodeCase{"CountMinus1IsEmptyAndNextFollows", "FF FF FF FF 01 00 00 00 78",
                   [](WireReader& r) {
                     EXPECT_TRUE(decodeTextList(r).empty());
                     EXPECT_EQ(decodeText(r), "x");
                   },
                   ""},
        DecodeCase{"PresenceByteMissing", "", [](WireReader& r) { decodePinConfig(r); },
                   "failed to fill whole buffer"},
        DecodeCase{"PinConfigMaxTries", "01 01 00 00 00 31 03",
                   [](WireReader& r) {
                     EXPECT_EQ(decodePinConfig(r), (PinConfig{"1", 3}));
                   },
                   ""},
        DecodeCase{"UnknownServerMessage", "07 00 00 00",
                   [](WireReader& r) { decodeWsServerMessage(r); }, "WsServerMessage: 7"},
        DecodeCase{"UnknownStatus", "08 00 00 00", [](WireReader& r) { decodeRtcStatus(r); },
                   "RTCStatus: 8"}),
    [](const auto& info) { return info.param.name; });

TEST(CodecDecode, ReadsNoFurtherThanTheBufferLength) {
  const Bytes buffer = hex("01 00 00 00 78 01 00 00 00 79");
  // Only five bytes belong to the buffer although more lie in memory after them.
  WireReader r(buffer.data(), 5, 5);
  EXPECT_EQ(decodeText(r), "x");
  EXPECT_THROW(decodeText(r), CodecFault);
  EXPECT_EQ(r.position(), 5u);
}

TEST(CodecRoundTrip, EveryRecordReadsBackAsWritten) {
  ClientInfo other = sampleClient();
  other.deviceModel = "Linux";
  other.deviceType = std::nullopt;
  const std::vector<WsServerMessage> messages = {
      core::WsServerHello{sampleClient(), {other, sampleClient()}},
      core::WsServerJoin{other},
      core::WsServerUpdate{sampleClient()},
      core::WsServerLeft{sampleUuid()},
      core::WsServerOffer{{other, "sid", "sdp"}},
      core::WsServerAnswer{{sampleClient(), "", ""}},
      core::WsServerError{65535},
  };
  for (const WsServerMessage& m : messages) {
    WireWriter w;
    encodeWsServerMessage(m, w);
    WireReader r(w.bytes());
    EXPECT_EQ(decodeWsServerMessage(r), m) << "variant " << m.index();
    EXPECT_NO_THROW(r.finish());
  }

  const std::vector<RTCFileDto> files = {
      {"1", "a.txt", 0, "text/plain", "ab", std::nullopt, RTCFileMetadata{"m", std::nullopt}},
      {"2", "ü", UINT64_MAX, "", std::nullopt, "p", std::nullopt},
  };
  WireWriter w;
  encodeFileDtoList(files, w);
  encodeProposingClientInfo({"me", "2.1", "Linux", SignalingDeviceType::Headless}, w);
  encodeAnnouncedClientInfo({"me", "2.1", std::nullopt, std::nullopt, "tok"}, w);
  encodeWsServerSdpMessage({other, "s", "c"}, w);
  encodeExpectingPublicKey(ExpectingPublicKey{"pem", "rsa-pss"}, w);
  encodePinConfig(std::nullopt, w);
  encodeSendFileResponse({"f", false, "bad"}, w);
  encodeFileError({"unknown", "m"}, w);
  encodeKeyPair({"a", "b"}, w);
  encodeHandleResult({7, 100}, w);
  for (int kind = 0; kind <= 7; ++kind) {
    encodeRtcStatus({static_cast<RTCStatus::Kind>(kind), kind == 7 ? "err" : ""}, w);
  }

  WireReader r(w.bytes());
  EXPECT_EQ(decodeFileDtoList(r), files);
  EXPECT_EQ(decodeProposingClientInfo(r),
            (ProposingClientInfo{"me", "2.1", "Linux", SignalingDeviceType::Headless}));
  EXPECT_EQ(decodeAnnouncedClientInfo(r),
            (AnnouncedClientInfo{"me", "2.1", std::nullopt, std::nullopt, "tok"}));
  EXPECT_EQ(decodeWsServerSdpMessage(r), (WsServerSdpMessage{other, "s", "c"}));
  EXPECT_EQ(decodeExpectingPublicKey(r), (ExpectingPublicKey{"pem", "rsa-pss"}));
  EXPECT_EQ(decodePinConfig(r), std::nullopt);
  EXPECT_EQ(decodeSendFileResponse(r), (RTCSendFileResponse{"f", false, "bad"}));
  EXPECT_EQ(decodeFileError(r), (RTCFileError{"unknown", "m"}));
  EXPECT_EQ(decodeKeyPair(r), (KeyPair{"a", "b"}));
  EXPECT_EQ(decodeHandleResult(r), (HandleResult{7, 100}));
  for (int kind = 0; kind <= 7; ++kind) {
    EXPECT_EQ(decodeRtcStatus(r),
              (RTCStatus{static_cast<RTCStatus::Kind>(kind), kind == 7 ? "err" : ""}));
  }
  EXPECT_NO_THROW(r.finish());
}

}  // namespace
}  // namespace zt::native
