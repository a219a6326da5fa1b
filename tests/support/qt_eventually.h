#pragma once
// eventually() for screens: runs the Qt event loop between the checks.

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

#include "tests/support/eventually.h"

namespace zt::testing {

template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return bool(done());
      },
      limit);
}

}  // namespace zt::testing
