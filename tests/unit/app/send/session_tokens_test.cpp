/*
 * Checks a fixed-size table of tokens addressed by file position: a second set replaces the first,
 * and reading a position that was cleared, never set or lies past the end gives no token, while
 * setting past the end throws.
 */
#include "app/provider/network/send/session_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zt::app {
namespace {

TEST(SessionTokensTest, KeepsTheLastTokenOfEachFileUntilItIsErased) {
  SessionTokens tokens(4);
  EXPECT_TRUE(tokens.empty());
  tokens.set(0, "first");
  tokens.set(2, "");  // an empty token is still a token
  tokens.set(0, "again");
  tokens.set(3, "third");
  tokens.erase(3);
  tokens.erase(3);  // twice is once
  tokens.erase(1);  // never set

  struct Case {
    std::size_t position;
    std::optional<std::string> token;
  };
  for (const Case& c : {Case{0, "again"}, Case{1, std::nullopt}, Case{2, ""}, Case{3, std::nullopt},
                        Case{9, std::nullopt}}) {
    const auto token = tokens.at(c.position);
    EXPECT_EQ(token ? std::optional<std::string>(std::string(*token)) : std::nullopt, c.token)
        << c.position;
  }
  // Positions 0 and 2 remain: the second set on 0 replaced its token, and 3 was erased.
  EXPECT_EQ(tokens.size(), 2u);
  EXPECT_THROW(tokens.set(4, "beyond"), std::out_of_range);
}

}  // namespace
}  // namespace zt::app
