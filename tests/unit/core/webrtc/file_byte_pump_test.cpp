/*
 * Checks how pumpFileBytes regroups file chunks into larger blocks and what it reports when a file
 * fails or stops short. The helper queues the whole input, drops the sender, then runs the pump
 * with a sink that records block sizes and bytes. An exception is kept as text in the result, so
 * blocks handed over before a failure can still be checked.
 */
#include "core/src/webrtc/file_byte_pump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/core/webrtc/fake_data_channel.h"

namespace zt::core {
namespace {

using test::runCore;
using ::testing::ElementsAreArray;

struct Pumped {
  std::vector<std::size_t> blocks;
  std::string bytes;
  std::string error;
};

// Chunks of the given sizes, then an end item unless `end` is a failure or nothing.
Pumped pump(const std::vector<std::size_t>& sizes, std::optional<FileChunk> end) {
  // Holds the chunks and the end item with room to spare, because nothing reads until the queue is
  // filled.
  auto [tx, rx] = makeChannel<FileChunk>(sizes.size() + 2);
  char next = 'a';
  for (std::size_t size : sizes) {
    FileChunk chunk;
    chunk.bytes = std::string(size, next++);
    tx.trySend(chunk);
  }
  if (end) tx.trySend(*end);
  // Dropping the sender ends the stream; with no end item queued, that is the cut-off case.
  tx.reset();
  Pumped out;
  auto task = [](Receiver<FileChunk> rx, Pumped* out) -> asio::awaitable<void> {
    ByteSink sink = [out](std::string block) -> asio::awaitable<void> {
      out->blocks.push_back(block.size());
      out->bytes += block;
      co_return;
    };
    try {
      co_await pumpFileBytes(rx, sink);
    } catch (const std::exception& e) {
      out->error = e.what();
    }
  };
  runCore(task(std::move(rx), &out));
  return out;
}

FileChunk completeMark() {
  FileChunk end;
  end.complete = true;
  return end;
}

TEST(FileBytePump, RegroupsIntoMebibyteBlocksAndTheRest) {
  struct Case {
    std::vector<std::size_t> chunks;
    std::vector<std::size_t> blocks;
  };
  // 100 chunks of 16,384 bytes are 1,638,400, one block of 1,048,576 and 589,824 left over. 64
  // chunks fill one block exactly, with no empty block after it. A single larger chunk goes
  // through unsplit.
  const std::vector<Case> cases = {
      {std::vector<std::size_t>(100, 16'384), {1'048'576, 589'824}},
      {std::vector<std::size_t>(64, 16'384), {1'048'576}},
      {{}, {}},
      {{3'000'000}, {3'000'000}},
      {{10, 20}, {30}},
  };
  for (const Case& c : cases) {
    const Pumped out = pump(c.chunks, completeMark());
    EXPECT_EQ(out.error, "");
    EXPECT_THAT(out.blocks, ElementsAreArray(c.blocks));
    std::size_t total = 0;
    for (std::size_t s : c.chunks) total += s;
    EXPECT_EQ(out.bytes.size(), total);
  }
}

TEST(FileBytePump, FailedOrCutOffFileIsNeverComplete) {
  FileChunk failed;
  failed.error = "File is shorter than offered";
  EXPECT_EQ(pump({10}, failed).error, "File is shorter than offered");
  // 70 chunks are 1,146,880 bytes: one full block and a tail of 98,304.
  const Pumped cut = pump(std::vector<std::size_t>(70, 16'384), std::nullopt);
  EXPECT_EQ(cut.error, "File transfer interrupted");
  EXPECT_THAT(cut.blocks, ElementsAreArray({1'048'576}));  // the tail is never handed over
}

}  // namespace
}  // namespace zt::core
