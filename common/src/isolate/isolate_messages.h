#pragma once
// The records that travel between the UI side (the parent) and a worker. Every message is
// copied when it is sent; a worker never sees the parent's objects.
//
// A worker's answer to one task is any number of IsolateTaskStreamResult items with data and
// done false, then exactly one final item with done true that carries error when the task
// failed. Items of different tasks interleave.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/src/isolate/sync_state.h"
#include "common/util/logger.h"

namespace zt::common {

// The start data of every worker.
struct InitialData {
  SyncState syncState{};
  LogLevel logLevel = LogLevel::info;
};

// Parent to worker after the handshake: a snapshot (applied before anything else), a payload,
// or both.
template <typename T>
struct SendToIsolateData {
  std::optional<SyncState> syncState{};
  std::optional<T> data{};
};

template <typename T>
struct IsolateTask {
  std::int64_t taskId = 0;
  T task{};
};

template <typename R>
struct IsolateTaskStreamResult {
  std::int64_t taskId = 0;
  bool done = false;
  std::optional<std::string> error{};
  std::optional<R> data{};
};

// What a task's result stream fails with when the worker reported an error text.
class IsolateTaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
template <typename T>
struct IsIsolateTask : std::false_type {};
template <typename T>
struct IsIsolateTask<IsolateTask<T>> : std::true_type {};
template <typename T>
struct IsTaskStreamResult : std::false_type {};
template <typename R>
struct IsTaskStreamResult<IsolateTaskStreamResult<R>> : std::true_type {};
}  // namespace detail

}  // namespace zt::common
