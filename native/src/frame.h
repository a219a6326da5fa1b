#pragma once
// The executors behind the call interface: a multi-threaded asynchronous runtime for task
// functions and a worker pool for blocking ones, each one thread per logical processor. Made by
// the first call that needs them and kept until the process ends.

#include <functional>

namespace zt::native {

class Frame {
 public:
  static Frame& instance();

  void spawnTask(std::function<void()> task);
  void queueJob(std::function<void()> job);

 private:
  Frame();
  struct Executors;
  Executors* _executors;
};

}  // namespace zt::native
