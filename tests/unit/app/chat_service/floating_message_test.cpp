#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/floating_message/desktop_floating_message_service.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using testing::ChatFixture;

// The notice's 8 seconds, scaled down.
constexpr auto kShowFor = 400ms;

class FloatingMessageTest : public ChatFixture {
 protected:
  void SetUp() override {
    chat.open({floatingMessageShowSendTabProvider.overrideWithValue([this] { ++tabSwitches; })});
  }

  DesktopFloatingMessageService& service() {
    return chat.container->notifier(desktopFloatingMessageProvider);
  }
  // Runs f on the loop (where the service lives) and returns the state after it.
  template <class F>
  DesktopFloatingMessageState onLoop(F f) {
    return chat.loop
        ->spawn([this, f]() -> asio::awaitable<DesktopFloatingMessageState> { return act(f); })
        .get();
  }
  template <class F>
  asio::awaitable<DesktopFloatingMessageState> act(F f) {
    f(service());
    co_return service().state();
  }
  asio::awaitable<void> openAnnounced() {
    auto opening = service().openConversation(*chat.container);
    co_await std::move(opening);
  }
  DesktopFloatingMessageState current() {
    return onLoop([](DesktopFloatingMessageService&) {});
  }

  std::atomic<int> tabSwitches{0};
};

TEST_F(FloatingMessageTest, InitialStateAsJson) {
  EXPECT_EQ(DesktopFloatingMessageState::hidden().toJson().dump(),
            R"({"visible":false,"conversationId":"","title":"","body":"","timestamp":0,)"
            R"("offsetX":0.0,"offsetY":0.0})");
}

TEST(FloatingMessageTimerTest, NoticeHidesAfterItsTimeAndANewOneStartsItAnew) {
  platform::EventLoop loop("zt-floating-test");
  DesktopFloatingMessageService service(loop.executor(), {}, kShowFor);
  service.showMessage("first", "fp:A", "Alice");
  service.setOffset({12.5, -3});  // moving the notice neither extends nor stops the time
  const DesktopFloatingMessageState shown = service.state();
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.title, "Alice");
  EXPECT_GT(shown.timestamp, 0);

  const auto start = std::chrono::steady_clock::now();
  auto runFor = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (loop.poll() == 0) std::this_thread::sleep_for(2ms);
    }
  };
  runFor(kShowFor * 5 / 8);
  EXPECT_TRUE(service.state().visible);
  service.showMessage("second", "fp:B", "Bob");
  runFor(kShowFor * 5 / 8);  // past the first notice's end
  EXPECT_TRUE(service.state().visible);
  EXPECT_EQ(service.state().body, "second");
  runFor(kShowFor / 2);
  EXPECT_FALSE(service.state().visible);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShowFor * 13 / 8);
  EXPECT_EQ(service.state(), DesktopFloatingMessageState::hidden({12.5, -3}));
}

TEST_F(FloatingMessageTest, ClearConversationHidesOnlyItsOwnNotice) {
  struct Case {
    std::string name;
    bool shown;
    std::string cleared;
    bool visibleAfter;
  };
  for (const Case& c : std::vector<Case>{{"Other", true, "fp:B", true},
                                         {"Own", true, "fp:A", false},
                                         {"WhileHidden", false, "fp:A", false}}) {
    const DesktopFloatingMessageState after = onLoop([&c](DesktopFloatingMessageService& s) {
      s.hide();
      if (c.shown) s.showMessage("body", "fp:A", "Alice");
      s.clearConversation(c.cleared);
    });
    EXPECT_EQ(after.visible, c.visibleAfter) << c.name;
  }
}

TEST_F(FloatingMessageTest, OpenConversationSelectsTheAnnouncedOneAndHides) {
  chat.dispatch(EnsureConversationAction("Alice", "A", std::nullopt));
  // Nothing announced: no tab switch, no selection, only hidden.
  chat.run(openAnnounced());
  EXPECT_EQ(tabSwitches, 0);
  EXPECT_FALSE(chat.state().selectedConversationId);

  onLoop([](DesktopFloatingMessageService& s) { s.showMessage("hi", "fp:A", "Alice"); });
  chat.run(openAnnounced());
  EXPECT_EQ(tabSwitches, 1);
  EXPECT_EQ(chat.state().selectedConversationId, "fp:A");
  EXPECT_FALSE(current().visible);
}

}  // namespace
}  // namespace zt::app
