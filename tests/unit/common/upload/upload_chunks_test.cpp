// Chunk regrouping, read counting and the rate format of the performance lines.

#include "common/src/task/upload/upload_chunks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

#include "upload_fixture.h"

namespace zt::common::test {
namespace {

using namespace std::chrono_literals;

// Yields the given chunks, then fails when asked.
class FailingChunks : public ChunkStream {
 public:
  explicit FailingChunks(std::vector<std::string> chunks)
      : _inner(memoryChunks(std::move(chunks))) {}
  // Passes the inner chunks through unchanged and throws where a normal stream would report its
  // end with an empty optional. A reader therefore gets all the data first and then the failure.
  asio::awaitable<std::optional<std::string>> next() override {
    auto chunk = co_await _inner->next();
    if (!chunk) throw std::runtime_error("disk gone");
    co_return chunk;
  }

 private:
  std::shared_ptr<ChunkStream> _inner;
};

// Drains the stream and records the chunk sizes; an exception from next() passes through to the
// caller. The shared pointer is taken by value so that the coroutine frame keeps the stream alive
// while suspended.
asio::awaitable<std::vector<std::size_t>> sizesOf(std::shared_ptr<ChunkStream> stream) {
  std::vector<std::size_t> sizes;
  while (auto chunk = co_await stream->next()) sizes.push_back(chunk->size());
  co_return sizes;
}

std::vector<std::string> pieces(std::vector<std::size_t> sizes) {
  std::vector<std::string> out;
  for (std::size_t size : sizes) out.emplace_back(size, 'x');
  return out;
}

struct RegroupCase {
  const char* name;
  std::vector<std::size_t> input;
  std::vector<std::size_t> output;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const RegroupCase& c, std::ostream* os) {
  *os << c.name;
}

class RegroupTest : public ::testing::TestWithParam<RegroupCase> {};

TEST_P(RegroupTest, EmitsChunksOfAtLeastOneMebibyte) {
  // The stream is a coroutine, so each test drives it to its end on an event loop of its own.
  platform::EventLoop loop;
  auto stream = coalesceUploadChunks(memoryChunks(pieces(GetParam().input)));
  EXPECT_EQ(loop.runUntilComplete(sizesOf(stream)), GetParam().output);
}

// A last size of 0 means no trailing piece. For example, 53 pieces of 65,536 and a last one of
// 26,592 add up to 3,500,000 bytes.
std::vector<std::size_t> repeated(std::size_t size, std::size_t count, std::size_t last = 0) {
  std::vector<std::size_t> out(count, size);
  if (last) out.push_back(last);
  return out;
}

// Chunks are joined until they reach 1,048,576 bytes and are never split. Sixteen reads of 65,536
// fill one chunk, so 53 reads give three, and the 5 left over plus 26,592 make 354,272. In the
// last case 1,048,575 is one byte short, so the whole next piece is added and 3,048,575 comes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegroupTest,
    ::testing::Values(
        // 3,500,000 bytes read 65,536 at a time.
        RegroupCase{"FileOf3500000",
                    repeated(65'536, 53, 26'592),
                    {1'048'576, 1'048'576, 1'048'576, 354'272}},
        RegroupCase{"EmptyChunksSkipped", {0, 10, 0, 20, 0}, {30}},
        RegroupCase{"NothingAtAll", {0, 0}, {}},
        RegroupCase{"LargeChunksPassWhole", {3'000'000, 1'048'576, 5}, {3'000'000, 1'048'576, 5}},
        RegroupCase{"ThresholdCrossedByTheLastPiece", {1'048'575, 2'000'000}, {3'048'575}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadChunksTest, InputErrorEndsTheRegroupingAndIsCountedAsReadError) {
  // The sink is global state, so the test sets it back to nullptr at the end; otherwise lines from
  // later tests would be captured too.
  setPerfSink(&capturePerfLine);
  {
    // Clears lines left by an earlier test, which perfLine could otherwise find. The inner block
    // releases the mutex before the stream runs.
    std::lock_guard lock(gPerfMutex);
    gPerfLines.clear();
  }
  platform::EventLoop loop;
  // The counter wraps the regrouping, so it counts chunks after joining. The two pieces of 700,000
  // bytes form one chunk of 1,400,000, and the failure comes on the next read, hence
  // readBytes=1400000 and chunks=1.
  auto stream = instrumentUploadReadStream(
      coalesceUploadChunks(std::make_shared<FailingChunks>(pieces({700'000, 700'000}))),
      UploadPerfContext{7, "f", "file-path", 2'000'000});
  EXPECT_THROW(loop.runUntilComplete(sizesOf(stream)), std::runtime_error);
  const std::string line = perfLine("read-error");
  EXPECT_NE(line.find("taskId=7 fileId=f sourceKind=file-path readBytes=1400000 chunks=1 avgMBps="),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" error=disk gone"), std::string::npos) << line;
  setPerfSink(nullptr);
}

TEST(UploadChunksTest, ReadFinishedCountsRegroupedChunks) {
  setPerfSink(&capturePerfLine);
  {
    std::lock_guard lock(gPerfMutex);
    gPerfLines.clear();
  }
  platform::EventLoop loop;
  // The 54 file reads arrive as 4 regrouped chunks, and 3,500,000 / 4 gives the average of
  // 875,000. The expected size in the line comes from the context, not from the data read.
  auto stream = instrumentUploadReadStream(
      coalesceUploadChunks(memoryChunks(pieces(repeated(65'536, 53, 26'592)))),
      UploadPerfContext{3, "a", "file-path", 3'500'000});
  loop.runUntilComplete(sizesOf(stream));
  const std::string line = perfLine("read-finished");
  EXPECT_NE(line.find(" [INFO] [UploadIsolate] [PERF/SEND] read-finished taskId=3 fileId=a "
                      "sourceKind=file-path readBytes=3500000 expectedBytes=3500000 chunks=4 "
                      "avgChunkBytes=875000 avgMBps="),
            std::string::npos)
      << line;
  setPerfSink(nullptr);
}

// The chain as the upload body uses it: a file read, regrouped and counted, each chunk handed
// back once written. One buffer carries the whole file, and its bytes arrive intact.
TEST(UploadChunksTest, RecycledBufferCarriesEveryChunkOfAFile) {
  struct Case {
    std::size_t fileSize;
    std::size_t maxCapacity;  // a small file must not get a chunk-sized buffer
  };
  // The sizes cover a file that needs several chunks, one far below a chunk and an empty one. The
  // large file may grow its buffer to twice the read size, while the small ones must stay within
  // 65,536 bytes.
  for (const Case c : {Case{3'500'000, 2 * kFileReadChunk}, Case{4'096, 65'536}, Case{0, 65'536}}) {
    SCOPED_TRACE(c.fileSize);
    // The process id and the size keep parallel test runs and the rounds of this loop from using
    // the same file.
    const fs::path file = fs::temp_directory_path() /
                          ("zt-recycle-" + std::to_string(::getpid()) + "-" +
                           std::to_string(c.fileSize));
    std::string content(c.fileSize, '\0');
    // The pattern repeats every 251 bytes, which does not divide power-of-two chunk sizes, so a
    // repeated or swapped chunk changes the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(file, std::ios::binary) << content;

    platform::EventLoop loop;
    auto stream = instrumentUploadReadStream(coalesceUploadChunks(openFileChunks(file)),
                                             UploadPerfContext{1, "a", "file-path", 0});
    // The lambda captures nothing and takes the stream as a parameter, because parameters are
    // copied into the coroutine frame while captures stay in the lambda object.
    const auto [received, buffers, capacity] = loop.runUntilComplete(
        [](std::shared_ptr<ChunkStream> stream)
            -> asio::awaitable<std::tuple<std::string, std::set<const char*>, std::size_t>> {
          std::string received;
          std::set<const char*> buffers;
          std::size_t capacity = 0;
          while (auto chunk = co_await stream->next()) {
            // The bytes are copied and the address and capacity noted before recycle(), since the
            // move gives the buffer away and the next read may overwrite it.
            received += *chunk;
            buffers.insert(chunk->data());
            capacity = std::max(capacity, chunk->capacity());
            stream->recycle(std::move(*chunk));
          }
          co_return std::tuple{received, buffers, capacity};
        }(stream));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary content.
    EXPECT_TRUE(received == content);
    // Equal addresses show that the recycled buffer was used again. The bound is "at most one"
    // because an empty file yields no chunk at all.
    EXPECT_LE(buffers.size(), 1u);
    EXPECT_LE(capacity, c.maxCapacity);
    fs::remove(file);
  }
}

struct RateCase {
  std::uint64_t bytes;
  std::chrono::microseconds elapsed;
  const char* text;
};

TEST(UploadPerfTest, RateIsMebibytesPerSecondOfWholeMillisecondsWithTwoDecimals) {
  // Elapsed time is cut to whole milliseconds first: 2,000,999 us counts as 2,000 ms, so 3 MiB
  // gives 1.50. At 400 us that leaves zero milliseconds, and the result is "0.00" instead of a
  // division by zero.
  const std::vector<RateCase> cases = {
      {1'048'576, 1'000'000us, "1.00"},
      {1'048'576, 400us, "0.00"},  // under one whole millisecond
      {3 * 1'048'576, 2'000'999us, "1.50"},
      {0, 5'000us, "0.00"},
      {1'048'576, 1'000us, "1000.00"},
  };
  for (const RateCase& c : cases) {
    EXPECT_EQ(formatMbps(c.bytes, c.elapsed), c.text) << c.bytes << " in " << c.elapsed.count();
  }
}

TEST(UploadPerfTest, TimestampIsLocalIsoTimeWithoutZone) {
  const std::string stamp = perfTimestamp();
  // Stops the test before the fixed positions are read from a text that is too short. A date of 10
  // characters, the T and a time of 8 put the dot at index 19, and three fraction digits make 23.
  ASSERT_GE(stamp.size(), 23u) << stamp;
  EXPECT_EQ(stamp[10], 'T') << stamp;
  EXPECT_EQ(stamp[19], '.') << stamp;
  EXPECT_EQ(stamp.find('Z'), std::string::npos) << stamp;
}

}  // namespace
}  // namespace zt::common::test
