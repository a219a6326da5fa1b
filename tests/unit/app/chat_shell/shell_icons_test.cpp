#include "app/pages/chat/shell_icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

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

}  // namespace
}  // namespace zt::app
