#include "platform/qt/qt_thread.h"

#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>

namespace zt::platform::qt {

namespace {

constexpr std::chrono::milliseconds kFrame{16};

// The newest delivery not yet run; `busy` while a run is posted or its frame has not passed.
struct Slot {
  std::mutex mutex;
  std::function<void()> latest;
  bool busy = false;
};

// Runs the newest delivery, then looks again once the frame has passed: a delivery that came in
// meanwhile runs then, and with none the slot is free for the next one to post at once.
void runLatest(const std::shared_ptr<Slot>& slot, QObject* context) {
  std::function<void()> run;
  {
    std::lock_guard lock(slot->mutex);
    run = std::move(slot->latest);
    slot->latest = nullptr;
    if (!run) {
      slot->busy = false;
      return;
    }
  }
  run();
  QPointer<QObject> guard(context);
  QTimer::singleShot(kFrame, context, [slot, guard] {
    if (QObject* alive = guard.data()) runLatest(slot, alive);
  });
}

}  // namespace

CallbackTarget latestPerFrameQtTarget(QObject* context) {
  QPointer<QObject> guard(context);
  auto slot = std::make_shared<Slot>();
  return CallbackTarget([guard, slot](std::function<void()> fn) {
    QObject* alive = guard.data();
    if (!alive) return;
    {
      std::lock_guard lock(slot->mutex);
      slot->latest = std::move(fn);
      if (std::exchange(slot->busy, true)) return;
    }
    postToQt(alive, [slot, guard] {
      if (QObject* context = guard.data()) runLatest(slot, context);
    });
  });
}

}  // namespace zt::platform::qt
