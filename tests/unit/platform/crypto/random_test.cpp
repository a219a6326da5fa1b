#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/uuid.h"

namespace zt::platform::crypto {
namespace {

TEST(RandomTest, RandomBytesHaveRequestedLengthAndDifferBetweenDraws) {
  for (const std::size_t size : {0u, 1u, 16u, 4096u}) EXPECT_EQ(randomBytes(size).size(), size);
  EXPECT_NE(randomBytes(32), randomBytes(32));
  // A generator stuck on one value would give a single distinct byte.
  const Bytes bytes = randomBytes(4096);
  EXPECT_GT(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), 200u);
}

TEST(RandomTest, UuidV4IsCanonicalLowerCaseAndUniqueOneByOneAndFromASource) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  UuidSource source;
  const std::vector<std::pair<const char*, std::function<std::string()>>> generators = {
      {"one by one", [] { return generateUuidV4(); }},
      // Many blocks of the source's draws.
      {"from a source", [&source] { return source.next(); }},
  };
  for (const auto& [name, generate] : generators) {
    SCOPED_TRACE(name);
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 1000; ++i) {
      const std::string uuid = generate();
      ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
      seen.insert(uuid);
      variants.insert(uuid[19]);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // The two variant bits are fixed, the other two of that digit stay random.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
  }
}

}  // namespace
}  // namespace zt::platform::crypto
