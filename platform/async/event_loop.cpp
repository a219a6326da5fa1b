/*
 * Runs an io_context on its own thread or the caller's, re-entering it through guarded() whenever
 * a handler throws. _control guards changes to the work guard and the thread, while the atomic
 * _runners marks the loop as busy. shutdown() stops and joins first, because pending handlers may
 * be destroyed only when no thread still runs them.
 */
#include "platform/async/event_loop.h"

#include <pthread.h>

#include <iostream>

namespace zt::platform {

namespace {

// Linux limits thread names to 15 characters.
constexpr std::size_t kMaxThreadNameLength = 15;

}  // namespace

EventLoop::EventLoop(std::string name)
    : _name(std::move(name)), _anchor(LoopAnchor::forContext(_context)) {}

EventLoop::~EventLoop() {
  shutdown();
}

void EventLoop::start() {
  std::lock_guard lock(_control);
  if (isShutDown()) throw std::logic_error("EventLoop::start: the loop has shut down");
  // After stop() the ended thread stays joinable, so a new start() throws until join() has
  // collected it.
  if (_thread.joinable() || isRunning())
    throw std::logic_error("EventLoop::start: the loop already runs");
  // Clears the stopped state an earlier stop() left behind; without this run() would return at
  // once.
  _context.restart();
  // Keeps run() waiting for posts while the queue is empty.
  _work.emplace(_context.get_executor());
  // Counted before the thread starts so that isRunning() holds as soon as start() returns.
  ++_runners;
  _thread = std::thread([this] {
    std::string threadName = _name.substr(0, kMaxThreadNameLength);
    pthread_setname_np(pthread_self(), threadName.c_str());
    guarded([this] { return _context.run(); });
    --_runners;
  });
}

void EventLoop::stop() {
  std::lock_guard lock(_control);
  _work.reset();
  _context.stop();
}

void EventLoop::join() {
  std::thread thread;
  {
    std::lock_guard lock(_control);
    if (!_thread.joinable()) return;
    if (_thread.get_id() == std::this_thread::get_id())
      throw std::logic_error("EventLoop::join: called on the loop's own thread");
    // Moved out so the wait happens without _control held and stop() can still take it; a second
    // join() then finds nothing joinable and returns.
    thread = std::move(_thread);
  }
  thread.join();
}

void EventLoop::shutdown() {
  if (isShutDown()) return;
  stop();
  join();
  _context.shutdown();
}

void EventLoop::run() {
  {
    std::lock_guard lock(_control);
    if (isShutDown()) throw std::logic_error("EventLoop::run: the loop has shut down");
    if (isRunning()) throw std::logic_error("EventLoop::run: the loop already runs");
    _context.restart();
    _work.emplace(_context.get_executor());
  }
  RunnerScope scope(_runners);
  guarded([this] { return _context.run(); });
}

std::size_t EventLoop::poll() {
  if (isShutDown()) return 0;
  // A handler on this loop may poll it again; another thread may not while it runs.
  if (isRunning() && !isCurrent())
    throw std::logic_error("EventLoop::poll: the loop runs elsewhere");
  RunnerScope scope(_runners);
  if (_context.stopped()) _context.restart();
  std::size_t handled = 0;
  guarded([&] {
    // A handler that throws still counts.
    while (_context.poll_one() > 0) ++handled;
    return handled;
  });
  return handled;
}

void EventLoop::report(std::exception_ptr error) const {
  if (_errorHandler) {
    _errorHandler(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << "Unhandled error on event loop " << _name << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << "Unhandled error on event loop " << _name << '\n';
  }
}

}  // namespace zt::platform
