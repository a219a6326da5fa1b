#include "app/widget/shell_icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/pages/chat/conversation_list_model.h"

namespace zt::app {
namespace {

QImage drawn(ShellIcon icon, Qt::LayoutDirection direction) {
  const Qt::LayoutDirection before = QApplication::layoutDirection();
  QApplication::setLayoutDirection(direction);
  const QImage image = shellIcon(icon, Qt::black, 24).pixmap(24, 24).toImage();
  QApplication::setLayoutDirection(before);
  return image;
}

// Back points to where the reader came from and send to where the text goes, so in a
// right-to-left window they point the other way; the other icons stay as they are.
TEST(ShellIconsTest, OnlyArrowsTurnInARightToLeftWindow) {
  struct Case {
    ShellIcon icon;
    bool turns;
  };
  for (const Case& c :
       {Case{ShellIcon::back, true}, Case{ShellIcon::send, true}, Case{ShellIcon::chevron, true},
        Case{ShellIcon::search, false}, Case{ShellIcon::attach, false}}) {
    const QImage leftToRight = drawn(c.icon, Qt::LeftToRight);
    const QImage rightToLeft = drawn(c.icon, Qt::RightToLeft);
    ASSERT_NE(leftToRight, leftToRight.mirrored(true, false)) << int(c.icon) << " is symmetric";
    EXPECT_EQ(rightToLeft, c.turns ? leftToRight.mirrored(true, false) : leftToRight)
        << int(c.icon);
  }
}

// Pixels of the white foreground inside a 40 px avatar on a slate background.
int foregroundPixels(const QString& label, AvatarIcon fallback) {
  QImage image(40, 40, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintRoundAvatar(&painter, QRect(0, 0, 40, 40), label, std::nullopt, QColor(0xFF64748B),
                   QColor(Qt::white), fallback);
  painter.end();
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) > 200 && qAlpha(image.pixel(x, y)) > 200) ++count;
  return count;
}

// The list draws avatars as every other avatar is drawn (DeviceAvatar's painter, whose initial
// keeps a surrogate pair whole): a group row, which has no initial, shows the group icon
// instead of a bare circle.
TEST(ConversationAvatarTest, GroupRowsShowTheGroupIconAndPeersTheirInitial) {
  EXPECT_GT(foregroundPixels(QString(), AvatarIcon::group), 20);
  EXPECT_GT(foregroundPixels(QStringLiteral("alice"), AvatarIcon::person), 20);
}

}  // namespace
}  // namespace zt::app
