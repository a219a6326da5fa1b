#pragma once
// One worker: a thread with its own event loop and its own state container. The parent holds
// it through its connector and kills it; nothing else is shared.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/state/container.h"

namespace zt::common {

// What runs on the worker's thread: its loop and its state container (made by the worker's
// start, on the worker's loop).
struct WorkerContext {
  std::string name;
  platform::EventLoop& loop;
  std::unique_ptr<platform::state::Container> container{};
};

class Isolate {
 public:
  // Starts the thread; its loop is idle until work is posted.
  explicit Isolate(std::string name);
  // Kills the worker when it still runs.
  ~Isolate();

  Isolate(const Isolate&) = delete;
  Isolate& operator=(const Isolate&) = delete;

  const std::string& name() const { return _context.name; }
  platform::EventLoop& loop() { return *_loop; }
  WorkerContext& context() { return _context; }

  // Stops the worker once the handler it is running returns (a task runs until it next
  // waits), then destroys its waiting tasks and its state container. Idempotent; not from the
  // worker's own thread.
  void kill();
  bool killed() const { return _killed.load(); }

 private:
  std::unique_ptr<platform::EventLoop> _loop;
  WorkerContext _context;
  std::mutex _killing;
  std::atomic<bool> _killed{false};
};

}  // namespace zt::common
