#pragma once
// Runs a queue of tasks with at most `concurrency` of them in flight and streams every result
// (empty ones too) in the order the tasks complete. The stream closes when the queue is empty
// and the last runner finishes, or, after stop(), as soon as one runner finds the queue empty;
// results that complete after that are dropped. A runner made with no task stays open.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/async_stream.h"

namespace zt::common::discovery {

namespace asio = boost::asio;

template <typename T>
class TaskRunner : public std::enable_shared_from_this<TaskRunner<T>> {
 public:
  using Task = std::function<asio::awaitable<std::optional<T>>()>;
  static constexpr std::size_t kDefaultConcurrency = 50;

  // Starts at once on executor. The stream can be taken once.
  static std::shared_ptr<TaskRunner> create(asio::any_io_executor executor, std::deque<Task> tasks,
                                            std::size_t concurrency = kDefaultConcurrency) {
    auto runner = std::shared_ptr<TaskRunner>(new TaskRunner(std::move(executor), concurrency));
    runner->_queue = std::move(tasks);
    runner->_stayAlive = runner->_queue.empty();
    runner->_sink = runner->_stream.sink();
    runner->fireRunners();
    return runner;
  }

  platform::AsyncStream<std::optional<T>> takeStream() { return std::move(_stream); }
  void stop() { _stopped = true; }
  std::size_t running() const { return _running; }

 private:
  TaskRunner(asio::any_io_executor executor, std::size_t concurrency)
      : _executor(std::move(executor)), _concurrency(concurrency) {}

  void fireRunners() {
    while (!_queue.empty() && _running < _concurrency && _sink.isOpen()) {
      ++_running;
      // The runner's first task is taken here: a runner started later would find the queue
      // as this loop left it, and the loop must not start more runners than tasks.
      Task first = std::move(_queue.front());
      _queue.pop_front();
      asio::co_spawn(_executor, runOne(this->shared_from_this(), std::move(first)), asio::detached);
    }
  }

  static asio::awaitable<void> runOne(std::shared_ptr<TaskRunner> self, Task task) {
    while (task) {
      std::optional<T> result;
      try {
        result = co_await task();
      } catch (...) {
        // A task that fails counts as one without a result.
      }
      self->_sink.add(std::move(result));
      task = nullptr;
      if (!self->_queue.empty()) {
        task = std::move(self->_queue.front());
        self->_queue.pop_front();
      }
    }
    --self->_running;
    if (self->_stopped || (self->_running == 0 && !self->_stayAlive)) self->_sink.close();
  }

  asio::any_io_executor _executor;
  std::size_t _concurrency;
  std::deque<Task> _queue;
  platform::AsyncStream<std::optional<T>> _stream;
  platform::StreamSink<std::optional<T>> _sink;
  std::size_t _running = 0;
  bool _stopped = false;
  bool _stayAlive = false;
};

}  // namespace zt::common::discovery
