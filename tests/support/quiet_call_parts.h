// The parts of a CallService in one object, each answering as a quiet program would: the time
// stands at `time`, no timers, spawned work is kept in `spawned` (or started on `loop` when one
// is set), every message arrives and changes nothing, the endpoint is the one given, the texts
// are English, the line and the notices go nowhere. Tests derive from it and override what they
// watch.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/call/call_clock.h"
#include "app/provider/call/call_service.h"
#include "app/provider/locale/translations.h"

namespace zt::app::testing {

class QuietCallParts : public CallClock, public CallHost, public CallMessenger {
 public:
  std::int64_t now() override { return time; }
  std::unique_ptr<CallTimer> startTimer(std::chrono::milliseconds, std::function<void()>) override {
    return nullptr;
  }
  void spawn(asio::awaitable<void> work) override {
    if (loop) {
      asio::co_spawn(*loop, std::move(work), asio::detached);
    } else {
      spawned.push_back(std::move(work));
    }
  }
  asio::awaitable<void> pause(std::chrono::milliseconds delay) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }

  common::Device originDevice() override { return origin; }
  const Translations& translations() override {
    static const Translations english(AppLocale::en);
    return english;
  }
  void addSummary(CallSummary) override {}
  void notifyIncomingCall(const CallSessionState&) override {}
  void cancelCallNotification(const std::string&) override {}

  asio::awaitable<void> deliver(CallSessionState, common::ApiRoute, platform::json::Json) override {
    co_return;
  }
  asio::awaitable<common::Device> resolve(common::Device target) override { co_return target; }

  // The clock, the host and the delivery from this object; the rest as given.
  static CallServiceParts partsOf(std::shared_ptr<QuietCallParts> quiet) {
    return CallServiceParts{.clock = quiet, .host = quiet, .messenger = quiet};
  }

  std::int64_t time = 0;
  std::optional<asio::any_io_executor> loop;
  std::vector<asio::awaitable<void>> spawned;
  common::Device origin;
};

}  // namespace zt::app::testing
