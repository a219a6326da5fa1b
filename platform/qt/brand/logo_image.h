#pragma once
// The program's logo, drawn rather than loaded so the window, the tray and the pages share one
// picture at any size: a teal rounded square with a white paper plane.

#include <QIcon>
#include <QImage>

namespace zt::platform::qt {

QImage zentroveLogoImage(int size);
// The logo at the sizes window managers and trays ask for.
QIcon zentroveLogoIcon();

}  // namespace zt::platform::qt
