#pragma once
// Cooperative cancellation across threads. A CancelSource cancels; CancelTokens observe:
// they can be polled, run callbacks once on cancel, or wake a coroutine: withCancel(op, token)
// (with_cancel.h) delivers asio cancellation to op (its sleep, read or stream wait wakes) and
// throws CancelledError. cancel() may be called from any thread. The one cancel type of the
// program: HTTP requests and uploads take a CancelToken too.
//
//   CancelSource source;
//   co_await withCancel(uploadFile(path), source.token());   // elsewhere: source.cancel();

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace zt::platform {

namespace asio = boost::asio;

class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("Cancelled") {}
};

// Keeps a cancel callback registered; destroying it unregisters, and waits for the callback
// when it is running on another thread at that moment.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  void reset() { _callback.reset(); }

 private:
  friend class CancelToken;
  explicit CancelRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> cb)
      : _callback(std::move(cb)) {}

  std::unique_ptr<std::stop_callback<std::function<void()>>> _callback;
};

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;

  bool isCancelled() const { return _token.stop_requested(); }
  bool canBeCancelled() const { return _token.stop_possible(); }
  // Throws CancelledError once cancelled.
  void throwIfCancelled() const;

  // Runs callback once, on the thread that cancels, or at once on this thread when the token
  // is already cancelled. Keep the registration for as long as the callback may run.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

  // Completes when the token is cancelled (never for a token that cannot be).
  asio::awaitable<void> wait() const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::stop_token token) : _token(std::move(token)) {}

  std::stop_token _token;
};

class CancelSource {
 public:
  CancelSource() = default;

  CancelToken token() const { return CancelToken(_source.get_token()); }
  // Returns true for the call that cancelled; later calls do nothing.
  bool cancel() { return _source.request_stop(); }
  bool isCancelled() const { return _source.stop_requested(); }

  // Copies share one state; they are equal when they do.
  bool operator==(const CancelSource&) const = default;

 private:
  std::stop_source _source;
};

}  // namespace zt::platform
