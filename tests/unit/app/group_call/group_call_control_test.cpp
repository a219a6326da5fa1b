/*
 * Checks how the control service sends group call messages, using a fake post callback in place of
 * the network. Each test builds devices with chosen version strings, runs a send on the fixture's
 * own loop, then compares the returned failures or the thrown error with the log the callback
 * kept. Since a refused device never reaches the callback, a missing log entry shows that nothing
 * was sent to it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/provider/group_call/group_call_control_service.h"
#include "common/model/protocol_version.h"
#include "platform/http/http_error.h"

namespace zt::app {
namespace {

namespace asio = boost::asio;
using platform::json::Json;

common::Device device(std::string fingerprint, std::string version) {
  common::Device d;
  d.fingerprint = std::move(fingerprint);
  d.ip = "127.0.0.1";
  d.port = 1;
  d.version = std::move(version);
  return d;
}

// Posts take 20 ms each; "slow" never answers within the test and "bad" answers 500.
class GroupCallControlTest : public ::testing::Test {
 protected:
  GroupCallControlService control{[this](common::ApiRoute route, common::Device target, Json body) {
    return post(route, std::move(target), std::move(body));
  }};
  asio::io_context io;
  std::vector<std::string> events;

  // Logs the start before the wait and the end after it, so the order in events shows whether
  // sends overlapped. The 500 is thrown after the end entry, so a failing post still logs both.
  asio::awaitable<void> post(common::ApiRoute route, common::Device target, Json body) {
    events.push_back("start " + target.fingerprint + " " +
                     std::string(common::apiRoutePath(route)));
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    events.push_back("end " + target.fingerprint);
    if (target.fingerprint == "bad") throw platform::http::HttpStatusError(500, "", "");
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) out = std::move(v);
    });
    io.run();
    // An io_context that ran out of work stays stopped; without the restart a second run() in the
    // same test would return at once.
    io.restart();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
  void run(asio::awaitable<void> work) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { failure = e; });
    io.run();
    io.restart();
    if (failure) std::rethrow_exception(failure);
  }
};

TEST_F(GroupCallControlTest, AListSendStartsEveryTargetAtOnceAndReportsEachFailure) {
  const std::string full(common::kProtocolVersion);
  const auto failures = run(control.sendRoomSync(
      GroupCallRoomSyncDto{}, {device("a", full), device("old", "2.1+group_chat_v1"),
                               device("bad", full), device("b", full)}));
  // Three of the four targets are posted to, each with a start and an end: 3 x 2 = 6. The refused
  // "old" adds none.
  ASSERT_EQ(events.size(), 6u);
  // Sends made one after another would put "end a" at index 1 and fail here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].rfind("start ", 0), 0u) << events[i];
  EXPECT_EQ(events[0], "start a /api/zentrove/v2/group-call-room-sync");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].fingerprint, "old");
  try {
    std::rethrow_exception(failures[0].error);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Peer does not support groupCallV1");
  }
  EXPECT_EQ(failures[1].fingerprint, "bad");
  // An empty target list completes normally and reports no failures.
  EXPECT_TRUE(run(control.sendEnd(GroupCallEndDto{}, {})).empty());
}

TEST_F(GroupCallControlTest, EachMessageNeedsItsOwnCapability) {
  const common::Device screenOnly = device("s", "2.1+group_call_screen_share_v1");
  EXPECT_NO_THROW(run(control.sendScreenClaim(GroupCallScreenClaimDto{}, screenOnly)));
  EXPECT_THROW(run(control.sendInvite(GroupCallInviteDto{}, screenOnly)), std::runtime_error);
  const common::Device callOnly = device("c", "2.1+group_call_v1");
  try {
    run(control.sendScreenClaim(GroupCallScreenClaimDto{}, callOnly));
    ADD_FAILURE() << "sent without the capability";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Peer does not support groupCallScreenShareV1");
  }
  // Of the four sends above only the claim to "s" got through, so the refusals happened before any
  // post.
  EXPECT_EQ(events, (std::vector<std::string>{"start s /api/zentrove/v2/group-call-screen-claim",
                                              "end s"}));
}

}  // namespace
}  // namespace zt::app
