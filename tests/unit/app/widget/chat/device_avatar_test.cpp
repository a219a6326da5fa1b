#include "app/widget/chat/device_avatar.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <vector>

namespace zt::app {
namespace {

TEST(DeviceAvatarTest, InitialsAreTheFirstCodePointUpperCased) {
  struct Case {
    const char* name;  // UTF-8
    std::optional<QString> initial;
  };
  const std::vector<Case> cases = {
      {"alice", QStringLiteral("A")},
      {"  \xC3\xA9milie ", QString::fromUtf8("\xC3\x89")},  // é -> É
      {"\xF0\x9F\x98\x80 smile",
       QString::fromUtf8("\xF0\x9F\x98\x80")},  // astral emoji stays whole
      {"\xE7\x8E\x8B\xE4\xBA\x94", QString::fromUtf8("\xE7\x8E\x8B")},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto initial = DeviceAvatar::initials(QString::fromUtf8(c.name));
    EXPECT_EQ(initial, c.initial) << c.name;
    if (initial) {
      EXPECT_FALSE(initial->back().isHighSurrogate()) << "never half a pair";
    }
  }
}

TEST(DeviceAvatarTest, DecodeAvatarBytesAcceptsOnlyValidBase64) {
  struct Case {
    const char* text;
    std::optional<QByteArray> bytes;
  };
  const std::vector<Case> cases = {
      {"aGVsbG8=", QByteArray("hello")},
      {"  aGVsbG8=\n", QByteArray("hello")},  // trimmed
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"aGVs*bG8=", std::nullopt},                         // a character outside the alphabet
      {"aGVsbG8=aGVs", std::nullopt},                      // data after the padding
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},  // not even ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceAvatar::decodeAvatarBytes(QString::fromUtf8(c.text)), c.bytes) << c.text;
  }
}

QColor centreColour(DeviceAvatar& avatar) {
  const QImage image = avatar.grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(DeviceAvatarTest, DrawsThePictureTheLetterOrTheIcon) {
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");

  DeviceAvatar avatar;
  avatar.setLook({.radius = 20, .backgroundColor = Qt::white, .foregroundColor = Qt::black});
  avatar.resize(40, 40);
  avatar.setAvatarBase64(QString::fromLatin1(png.toBase64()));
  EXPECT_EQ(centreColour(avatar), QColor(Qt::red));

  // Valid Base64 that is no picture: the plain circle, neither letter nor icon.
  avatar.setName(QStringLiteral("W"));
  avatar.setAvatarBase64(QStringLiteral("aGVsbG8="));
  EXPECT_EQ(centreColour(avatar), QColor(Qt::white));

  // Invalid Base64: drawn exactly as an avatar without any avatar text (the letter).
  avatar.setAvatarBase64(QStringLiteral("not base64!"));
  DeviceAvatar plain;
  plain.setLook({.radius = 20, .backgroundColor = Qt::white, .foregroundColor = Qt::black});
  plain.resize(40, 40);
  plain.setName(QStringLiteral("W"));
  EXPECT_EQ(avatar.grab().toImage(), plain.grab().toImage());
}

}  // namespace
}  // namespace zt::app
