/*
 * Uploads two large files at once through the test server, compares what arrived with the sources
 * and then checks the peak memory of the process, which would grow with the file size if bodies
 * were held in memory. One prepare-upload opens the session for both files, and its answer
 * supplies the session id and tokens that the two upload threads need.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "server_fixture.h"

namespace zt::app::test {
namespace {

// Opt-in (ZT_LARGE_UPLOAD_TEST=1): two 1 GiB uploads in parallel, checked byte for byte, while
// the whole process (client included) stays under 64 MiB of peak resident memory.
constexpr std::uint64_t kSize = 1ull << 30;
// Linux reports ru_maxrss in KiB, hence the unit.
constexpr long kPeakRssLimitKiB = 64 * 1024;

// Changes one byte in each 4,096 and leaves the rest zero, which is quick. The value depends on
// seed and block number: with seed 1, block 5 carries 6.
void writePattern(const fs::path& path, char seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t written = 0; written < kSize; written += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 4096)
      block[i] = static_cast<char>(seed + written / block.size() + i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Reads 1 MiB at a time to stay within the memory bound. Different lengths show in gcount, and a
// missing file gives false because eof is never reached.
bool sameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || bx.compare(0, x.gcount(), by, 0, y.gcount()) != 0) return false;
  }
  return x.eof() && y.eof();
}

using LargeUploadTest = ServerFixture;

TEST_F(LargeUploadTest, TwoGibibyteUploadsInParallelStayUnderTheMemoryBound) {
  if (!std::getenv("ZT_LARGE_UPLOAD_TEST")) GTEST_SKIP() << "set ZT_LARGE_UPLOAD_TEST=1";
  fs::create_directories(root / "source");
  const fs::path one = root / "source" / "one.bin";
  const fs::path two = root / "source" / "two.bin";
  writePattern(one, 1);
  writePattern(two, 2);
  ASSERT_TRUE(start());
  const json::Json prepared =
      callJson({.method = "POST",
                .path = "/api/zentrove/v2/prepare-upload",
                .body = offerBody({{"a", "one.bin", static_cast<std::int64_t>(kSize)},
                                   {"b", "two.bin", static_cast<std::int64_t>(kSize)}})},
               200);
  auto upload = [&](std::string id, fs::path source) {
    // Captures copies, since the thread outlives this call.
    return std::async(std::launch::async, [=, this] {
      return call({.method = "POST",
                   .path = uploadPath(prepared["sessionId"], id, prepared["files"][id]),
                   .body = http::FileBody{.path = source}});
    });
  };
  auto a = upload("a", one);
  auto b = upload("b", two);
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  EXPECT_TRUE(sameContent(one, dest / "one.bin"));
  EXPECT_TRUE(sameContent(two, dest / "two.bin"));
  // The peak covers the whole life of the process, including the pattern and comparison buffers.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, kPeakRssLimitKiB);
}

}  // namespace
}  // namespace zt::app::test
