#pragma once
// What the clipboard and dialog tests share: one QApplication for the test program (made on
// first use, on the main thread; kept if another test made it first), and a wait for a reply
// that arrives through the Qt event loop.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/codec/bytes.h"
#include "platform/qt/dialogs/file_dialog_service.h"
#include "tests/support/qt_test_application.h"

namespace zt::platform::qt::testing {

inline void ensureQtApplication() {
  if (QApplication::instance()) return;
  zt::testing::makeTestApplication("zt-qt-tests").release();  // lives as long as the program
}

// Starts the call, then runs the Qt event loop until its reply has come (at most 10 s).
template <typename T>
T awaitOnQt(const std::function<void(dialogs::Reply<T>)>& call) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  call([&](std::exception_ptr e, T v) {
    error = e;
    value = std::move(v);
    done = true;
  });
  QElapsedTimer timer;
  timer.start();
  while (!done && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!done) throw std::runtime_error("no reply");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline QImage decoded(const Bytes& bytes) {
  QImage image;
  image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  return image;
}

// A small picture with a pattern, so a lossless round trip can be told from a blank one.
inline QImage samplePicture() {
  QImage image(7, 5, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 30, y * 50, 200));
  }
  return image;
}

}  // namespace zt::platform::qt::testing
