#include "native/src/frame.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace zt::native {
namespace asio = boost::asio;

namespace {

unsigned logicalProcessors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace

struct Frame::Executors {
  asio::io_context runtime{static_cast<int>(logicalProcessors())};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning{runtime.get_executor()};
  asio::thread_pool pool{logicalProcessors()};
  std::vector<std::thread> runtimeThreads;

  Executors() {
    for (unsigned i = 0; i < logicalProcessors(); ++i) {
      std::thread worker([this] { runtime.run(); });
      // The executors live as long as the process; nothing joins them.
      worker.detach();
    }
  }
};

Frame::Frame() : _executors(new Executors) {}

Frame& Frame::instance() {
  // Concurrent first calls wait for the one initialisation; never destroyed, so detached
  // workers never see a dead runtime at exit.
  static auto* frame = new Frame;
  return *frame;
}

void Frame::spawnTask(std::function<void()> task) {
  asio::post(_executors->runtime, std::move(task));
}

void Frame::queueJob(std::function<void()> job) {
  asio::post(_executors->pool, std::move(job));
}

}  // namespace zt::native
