/*
 * Checks gzip compression and decompression against each other and against the system's gzip
 * program. Streams are made at once by gzipCompress() or in pieces by GzipWriter, then read back
 * whole by gunzip() or through the istream that readGunzipped() gives to a callback. Both readers
 * must agree on the data, on the size cap and on errors: DecompressedSizeExceeded for too much
 * output, DecodeError for a damaged stream.
 */
#include "platform/codec/gzip.h"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <random>

#include "tests/unit/platform/crypto/command_line.h"

namespace zt::platform::codec {
namespace {

using testing::runCommand;
using testing::TempDir;

// 1 GiB, far above what these tests unpack, so that the cap does not decide their outcome.
constexpr std::size_t kNoCap = std::size_t{1} << 30;

Bytes randomData(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

Bytes repetitiveText(std::size_t size) {
  const std::string_view line = "{\"id\":\"42\",\"content\":\"hello there\"},";
  Bytes data;
  while (data.size() < size) data.insert(data.end(), line.begin(), line.end());
  // Whole lines overshoot the size, so the last one is cut.
  data.resize(size);
  return data;
}

// Payloads of every shape the stores produce, and inputs larger than one internal chunk.
std::vector<Bytes> payloads() {
  // The text is large when unpacked but small when packed; the random bytes hardly shrink, so they
  // make the packed side large as well.
  return {{}, bytesOf("[]"), repetitiveText(1 << 20), randomData(200 * 1024, 1)};
}

// What the stream of readGunzipped gives, read to its end.
Bytes streamed(ByteView stream, std::size_t cap) {
  Bytes out;
  readGunzipped(stream, cap, [&](std::istream& in) {
    // These iterators take the raw bytes, white space included, which formatted reading would
    // skip.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  return out;
}

// Reads one byte of the stream and leaves the rest to readGunzipped's own check.
void readOneByte(ByteView stream, std::size_t cap) {
  readGunzipped(stream, cap, [](std::istream& in) { in.get(); });
}

TEST(GzipTest, RoundTripsPayloads) {
  for (const Bytes& data : payloads()) {
    // The cap is exactly the size of the data, which must still be allowed.
    EXPECT_EQ(gunzip(gzipCompress(data), data.size()), data) << data.size();
    EXPECT_EQ(streamed(gzipCompress(data), data.size()), data) << data.size();
  }
}

// Fed in pieces (single bytes, odd sizes, pieces larger than the writer's chunk), the stream
// inflates to the whole and equals the stream of the whole at once.
TEST(GzipTest, AWriterFedInPiecesMakesTheSameStream) {
  for (const Bytes& data : payloads()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{300 * 1024}}) {
      // One call per byte is kept to the two tiny payloads, as the large ones would need up to a
      // million calls.
      if (piece == 1 && data.size() > 4096) continue;
      // Kept by the writer, or handed out as it is made.
      for (const bool sunk : {false, true}) {
        // Declared before the writer, whose sink holds a reference to it.
        Bytes handedOut;
        GzipWriter writer = sunk ? GzipWriter([&](ByteView made) {
          handedOut.insert(handedOut.end(), made.begin(), made.end());
        })
                                 : GzipWriter();
        // The empty payload never enters this loop, so finish() alone has to produce a valid
        // stream.
        for (std::size_t at = 0; at < data.size(); at += piece) {
          writer.write(ByteView(data).subspan(at, std::min(piece, data.size() - at)));
        }
        EXPECT_EQ(writer.inputSize(), data.size());
        // With a sink, the end of the stream goes there too and finish() returns nothing.
        const Bytes kept = writer.finish();
        const Bytes& stream = sunk ? handedOut : kept;
        EXPECT_TRUE(!sunk || kept.empty());
        EXPECT_EQ(gunzip(stream, data.size()), data) << data.size() << " in pieces of " << piece;
        // Byte for byte the same, so the bounds between pieces must leave no trace in the output.
        EXPECT_EQ(stream, gzipCompress(data)) << data.size() << " in pieces of " << piece;
      }
    }
  }
}

TEST(GzipTest, WritesPlainGzipHeaderWithoutNameOrTime) {
  const Bytes out = gzipCompress(bytesOf("hello"));
  // A header of 10 bytes and a trailer of 8 are the least a gzip stream can have besides its data.
  ASSERT_GE(out.size(), 18u);
  EXPECT_EQ(out[0], 0x1f);
  EXPECT_EQ(out[1], 0x8b);
  EXPECT_EQ(out[2], 8) << "deflate";
  EXPECT_EQ(out[3], 0) << "no optional fields";
  // A time of zero makes equal input give equal output, whenever it is compressed.
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Bytes(4, 0)) << "modification time";
  EXPECT_EQ(out[8], 0) << "extra flags of a middle compression level";
}

TEST(GzipTest, SystemGzipReadsOurStreams) {
  TempDir dir;
  for (const Bytes& data : payloads()) {
    dir.write("data.gz", gzipCompress(data));
    const auto result = runCommand("gzip -dc " + dir.arg("data.gz") + " > " + dir.arg("out"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(dir.read("out"), data);
  }
}

TEST(GzipTest, ReadsSystemGzipStreamsWithNameTimeAndAnyLevel) {
  TempDir dir;
  const Bytes data = repetitiveText(300 * 1024);
  dir.write("data", data);
  // By default gzip stores the file's name and time, so the first two runs make the reader step
  // over an optional header field; -n leaves both out.
  for (const std::string_view options : {"-1", "-9", "-6 -n"}) {
    const auto result = runCommand("gzip -c " + std::string(options) + " " + dir.arg("data") +
                                   " > " + dir.arg("data.gz"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(gunzip(dir.read("data.gz"), data.size()), data) << options;
  }
}

TEST(GzipTest, ConcatenatedMembersDecodeToJoinedData) {
  const Bytes first = bytesOf("first member,");
  const Bytes second = repetitiveText(100 * 1024);
  Bytes stream = gzipCompress(first);
  const Bytes tail = gzipCompress(second);
  // Each member keeps its own header and trailer, so the reader must start afresh after the first
  // trailer instead of stopping there.
  stream.insert(stream.end(), tail.begin(), tail.end());
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(gunzip(stream, kNoCap), joined);
  EXPECT_EQ(streamed(stream, kNoCap), joined);
}

TEST(GzipTest, GunzipEnforcesSizeCap) {
  const Bytes data = repetitiveText(100 * 1024);
  const Bytes stream = gzipCompress(data);
  EXPECT_EQ(gunzip(stream, data.size()), data);
  EXPECT_THROW(gunzip(stream, data.size() - 1), DecompressedSizeExceeded);
  EXPECT_THROW(gunzip(stream, 0), DecompressedSizeExceeded);
  // A cap of 0 still allows a stream that unpacks to nothing.
  EXPECT_TRUE(gunzip(gzipCompress({}), 0).empty());

  // 16 MiB of zeros shrink to a few KiB; the cap stops the expansion early.
  const Bytes bomb = gzipCompress(Bytes(16 << 20, 0));
  // Makes sure that the input really is small, so that the cap is tested on the output.
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_THROW(gunzip(bomb, 1 << 20), DecompressedSizeExceeded);
  // Streamed, the cap holds whether the reader goes on to the end or stops early.
  EXPECT_THROW(streamed(bomb, 1 << 20), DecompressedSizeExceeded);
  // One byte is far below the cap, so the exception has to come from the check of the rest after
  // the callback returns.
  EXPECT_THROW(readOneByte(bomb, 1 << 20), DecompressedSizeExceeded);
  EXPECT_EQ(streamed(stream, data.size()), data);
}

TEST(GzipTest, GunzipRejectsMalformedStreams) {
  const Bytes good = gzipCompress(repetitiveText(10 * 1024));
  // Edits a fresh copy, so that each case has just its own damage.
  auto changed = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    std::string_view why;
    Bytes input;
  };
  // The trailer is a CRC of four bytes and then a length of four bytes: size - 8 is the first byte
  // of the CRC and size - 1 the last byte of the length. A cut to 10 bytes leaves the header
  // alone. Zeros after the end are refused like other trailing bytes.
  const Case cases[] = {
      {"empty input", {}},
      {"not gzip", bytesOf("plain text, not compressed")},
      {"zlib wrapper instead of gzip", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"length field cut off", changed([](Bytes& b) { b.resize(b.size() - 4); })},
      {"cut in the middle", changed([](Bytes& b) { b.resize(b.size() / 2); })},
      {"header only", changed([](Bytes& b) { b.resize(10); })},
      {"CRC changed", changed([](Bytes& b) { b[b.size() - 8] ^= 0x01; })},
      {"length changed", changed([](Bytes& b) { b[b.size() - 1] ^= 0x01; })},
      {"trailing garbage", changed([](Bytes& b) { b.push_back('x'); })},
      {"trailing zeros", changed([](Bytes& b) { b.insert(b.end(), 8, 0); })},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(gunzip(c.input, kNoCap), DecodeError) << c.why;
    EXPECT_THROW(streamed(c.input, kNoCap), DecodeError) << c.why;
    // The damage may lie far behind the one byte read, even in the trailer, and must still be
    // reported.
    EXPECT_THROW(readOneByte(c.input, kNoCap), DecodeError) << c.why;
  }
}

}  // namespace
}  // namespace zt::platform::codec
