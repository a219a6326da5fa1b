#pragma once
// Hands out turns one at a time, first come first served, on one executor: the chat service's
// way of running its actions one after the other although each awaits store I/O. A turn ends
// when its holder is destroyed; the next waiter resumes through the executor, never inline,
// so whatever the ending holder does before it yields (publishing its state) comes first.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>

namespace zt::app {

namespace asio = boost::asio;

class ChatTurns {
 public:
  class Turn {
   public:
    Turn() = default;  // holds nothing (a nested action runs inside its caller's turn)
    Turn(Turn&& other) noexcept : _owner(std::exchange(other._owner, nullptr)) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    void release();
    bool held() const { return _owner != nullptr; }

   private:
    friend class ChatTurns;
    explicit Turn(ChatTurns* owner) : _owner(owner) {}
    ChatTurns* _owner = nullptr;
  };

  explicit ChatTurns(asio::any_io_executor executor) : _executor(std::move(executor)) {}
  ChatTurns(const ChatTurns&) = delete;
  ChatTurns& operator=(const ChatTurns&) = delete;

  asio::awaitable<Turn> take();
  // A turn taken at once, before anything else can queue (for work started by a constructor).
  Turn takeNow();
  bool busy() const { return _busy; }

 private:
  void next();

  asio::any_io_executor _executor;
  bool _busy = false;
  std::deque<std::shared_ptr<asio::steady_timer>> _waiting;
};

}  // namespace zt::app
