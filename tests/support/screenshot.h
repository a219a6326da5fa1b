#pragma once
// Screens to look at: with ZT_SCREENSHOT_DIR set, a test saves what it shows there as PNG.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

namespace zt::testing {

inline void saveScreenshot(const QImage& image, const char* name) {
  const QByteArray dir = qgetenv("ZT_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + QString::fromLatin1(name));
}

inline void saveScreenshot(QWidget& widget, const char* name) {
  if (qEnvironmentVariableIsEmpty("ZT_SCREENSHOT_DIR")) return;
  saveScreenshot(widget.grab().toImage(), name);
}

}  // namespace zt::testing
