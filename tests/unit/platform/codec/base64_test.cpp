/*
 * Checks the standard and the URL form of base64 in both directions, with published vectors,
 * chosen bytes and random data. The standard decoder insists on padding, while the URL decoder
 * takes text with or without it. Each form refuses the other's two special characters, and
 * malformed text ends in DecodeError.
 */
#include "platform/codec/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace zt::platform::codec {
namespace {

struct Rfc4648Case {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10.
const Rfc4648Case kRfc4648Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, EncodesAndDecodesRfc4648Vectors) {
  for (const auto& c : kRfc4648Cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
    EXPECT_EQ(textOf(base64Decode(c.encoded)), c.plain);
  }
}

TEST(Base64Test, UrlFormUsesItsAlphabetAndOptionalPadding) {
  struct Case {
    Bytes data;
    std::string_view standard;
    std::string_view urlPadded;
    std::string_view urlUnpadded;
  };
  // The first row splits fb ff into 111110, 111111 and 1111 filled up with 00. These are 62, 63
  // and 60, written as +/8 in the standard form and as -_8 in the URL form. Rows whose length is a
  // multiple of three have no padding to omit.
  const Case cases[] = {
      {{0xfb, 0xff}, "+/8=", "-_8=", "-_8"},
      {{0xfb, 0xef, 0xbe}, "++++", "----", "----"},
      {{0xff, 0xff, 0xff, 0xff}, "/////w==", "_____w==", "_____w"},
      {bytesOf("ab"), "YWI=", "YWI=", "YWI"},
      {bytesOf("fp:"), "ZnA6", "ZnA6", "ZnA6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.data), c.standard);
    EXPECT_EQ(base64UrlEncode(c.data), c.urlPadded);
    EXPECT_EQ(base64UrlEncode(c.data, Base64Padding::omit), c.urlUnpadded);
    EXPECT_EQ(base64UrlDecode(c.urlPadded), c.data);
    EXPECT_EQ(base64UrlDecode(c.urlUnpadded), c.data);
  }
}

TEST(Base64Test, RoundTripsRandomBytesOfEveryLengthRemainder) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t length = 0; length <= 64; ++length) {
    Bytes data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(base64Decode(base64Encode(data)), data) << length;
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(data)), data) << length;
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(data, Base64Padding::omit)), data) << length;
  }
}

TEST(Base64Test, DecodersRejectMalformedText) {
  struct Case {
    std::string_view text;
    bool url;
    std::string_view why;
  };
  // In Zh== the h stands for 33, or 100001, whose low four bits belong to no byte. If they were
  // ignored, it would decode to "f" just as Zg== does, and one value would have several spellings.
  // A lone Y carries six bits, too few for a byte.
  const Case cases[] = {
      {"Zg", false, "standard form needs padding"},
      {"Zg=", false, "padding too short"},
      {"Zm9v=", false, "padding after a full group"},
      {"Z===", false, "three padding characters"},
      {"====", false, "padding only"},
      {"Zm8=Zm8=", false, "padding inside"},
      {"Zm9v!A==", false, "foreign character"},
      {"Zm 9v", false, "space"},
      {"Zm9v\n", false, "line feed"},
      {"Zh==", false, "unused bits set"},
      {"Zm9=", false, "unused bits set after two bytes"},
      {"-_8=", false, "URL alphabet in the standard form"},
      {"+/8=", true, "standard alphabet in the URL form"},
      {"Y", true, "one character"},
      {"YWI==", true, "padding after three characters"},
      {"YWJjZ", true, "one character past a group"},
  };
  for (const auto& c : cases) {
    if (c.url) {
      EXPECT_THROW(base64UrlDecode(c.text), DecodeError) << c.why;
    } else {
      EXPECT_THROW(base64Decode(c.text), DecodeError) << c.why;
    }
  }
}

}  // namespace
}  // namespace zt::platform::codec
