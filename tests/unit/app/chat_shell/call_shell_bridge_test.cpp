// The call bridge over a real container and call service: the call the service holds reaches
// the Qt side as the snapshot, and the panels' requests run as the service's actions.
#include "app/pages/chat/call/call_shell_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "app/provider/call/call_service.h"
#include "app/provider/locale/locale_settings.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app::call_bridge_test {
namespace {

namespace asio = boost::asio;

class NoTimer final : public CallTimer {};

// Messages reach nobody and always arrive: the call's states come from its own actions.
std::unique_ptr<CallService> quietCallService(platform::state::Ref& ref) {
  platform::EventLoop& loop = ref.home();
  CallServiceDeps deps;
  deps.deliver = [](CallSessionState, common::ApiRoute,
                    platform::json::Json) -> asio::awaitable<void> { co_return; };
  deps.addSummary = [](CallSummary) {};
  deps.notifyIncomingCall = [](const CallSessionState&) {};
  deps.cancelCallNotification = [](const std::string&) {};
  deps.startTimer = [](std::chrono::milliseconds, std::function<void()>) {
    return std::unique_ptr<CallTimer>(std::make_unique<NoTimer>());
  };
  deps.spawn = [&loop](asio::awaitable<void> work) { loop.spawn(std::move(work)); };
  deps.now = [] { return std::int64_t(1000); };
  deps.translations = []() -> const Translations& { return LocaleSettings::instance().current(); };
  deps.originDevice = [] { return common::Device{}; };
  return std::make_unique<CallService>(std::move(deps));
}

template <typename Test>
bool spinUntil(Test test) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class CallShellBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.open({callProvider.overrideWith(quietCallService)});
    bridge = std::make_unique<CallShellBridge>(
        *chat.container, [this](const std::string& text) { snacks.push_back(text); });
  }
  void TearDown() override {
    bridge->detach();
    bridge.reset();
    chat.close();
  }
  std::optional<CallStatus> status() const {
    const auto& session = bridge->snapshot().session;
    return session ? std::optional(session->status) : std::nullopt;
  }

  testing::ChatInstance chat;
  std::unique_ptr<CallShellBridge> bridge;
  std::vector<std::string> snacks;
};

TEST_F(CallShellBridgeTest, PanelRequestsRunOnTheServiceAndItsCallComesBack) {
  chat.loop->post([c = chat.container.get()] {
    c->notifier(callProvider)
        .receiveIncomingCall(IncomingCall{.sessionId = "call-1",
                                          .callerAlias = "Pear",
                                          .callerFingerprint = "peer-fp",
                                          .ip = "10.0.0.2",
                                          .port = 51516});
  });
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::incomingRinging; }));
  EXPECT_EQ(bridge->snapshot().session->peerFingerprint, "peer-fp");

  bridge->declineIncomingCall();
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::declined; }));
  bridge->clearCallSession();
  ASSERT_TRUE(spinUntil([&] { return !status(); }));
}

TEST_F(CallShellBridgeTest, StartersReportWhatCannotStart) {
  std::optional<std::string> preflightError;
  bool answered = false;
  bridge->groupCallPreflight("no-such-group", [&](std::optional<GroupCallPreflightCounts> counts,
                                                  std::optional<std::string> error) {
    EXPECT_FALSE(counts);
    preflightError = error;
    answered = true;
  });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(preflightError, "Bad state: Group not found.");

  // A target without an address fails in the session, not as an error of the request.
  answered = false;
  std::optional<std::string> startError = "unset";
  bridge->startOutgoingCall(common::Device{.fingerprint = "peer-fp", .alias = "Pear"},
                            [&](std::optional<std::string> error) {
                              startError = error;
                              answered = true;
                            });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(startError, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::failed; }));
}

}  // namespace
}  // namespace zt::app::call_bridge_test
