// Writers killed with SIGKILL at random moments: whatever a store acknowledged must be there
// when it is opened again, and the files must open at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/provider/chat/store/chat_archive_store.h"
#include "app/provider/chat/store/chat_message_store.h"
#include "tests/unit/app/chat/chat_store_fixture.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 6;
constexpr auto kBudget = 4s;  // for all rounds together

// Forks a child running `loop(start, ack)` until it is killed after a random pause; returns
// the numbers it acknowledged, in order.
std::vector<int> killedRound(
    std::mt19937& random, int start,
    const std::function<void(int, const std::function<void(int)>&)>& loop) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    loop(start, [&](int number) {
      if (::write(fds[1], &number, sizeof number) != sizeof number) ::_exit(3);
    });
    ::_exit(0);
  }
  ::close(fds[1]);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<int> acked;
  int number = 0;
  while (::read(fds[0], &number, sizeof number) == sizeof number) acked.push_back(number);
  ::close(fds[0]);
  return acked;
}

class ChatStoreCrashTest : public ::testing::Test {
 protected:
  ChatStoreCrashTest() : _random(std::random_device{}()) {}

  // Runs the rounds; `verify` gets every number acknowledged so far.
  void runRounds(const std::function<void(int, const std::function<void(int)>&)>& loop,
                 const std::function<void(const std::set<int>&, int lastAcked)>& verify) {
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::set<int> acked;
    int start = 0;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
      const std::vector<int> numbers = killedRound(_random, start, loop);
      acked.insert(numbers.begin(), numbers.end());
      // The one in flight may have landed without its acknowledgement: never reuse it.
      start = (numbers.empty() ? start : numbers.back() + 1) + 1;
      verify(acked, numbers.empty() ? -1 : numbers.back());
      if (HasFailure()) return;
    }
    EXPECT_FALSE(acked.empty()) << "no write finished before the kills";
  }

  testing::TempFolder _folder;
  std::mt19937 _random;
};

TEST_F(ChatStoreCrashTest, EveryAcknowledgedAppendSurvivesSigkill) {
  const fs::path root = _folder.path() / "chat_messages";
  const auto conversationOf = [](int n) { return n % 2 ? std::string("fp:odd") : "fp:even"; };
  runRounds(
      [&](int start, const std::function<void(int)>& ack) {
        auto store = ChatMessageStore::initializeAt(root, {}, testing::kSecret);
        for (int n = start;; ++n) {
          store->appendMessages(conversationOf(n),
                                {testing::textMessage(std::to_string(n), "x", n)});
          ack(n);
        }
      },
      [&](const std::set<int>& acked, int) {
        auto store = ChatMessageStore::initializeAt(root, {}, testing::kSecret);
        std::multiset<std::string> stored;
        for (const char* id : {"fp:odd", "fp:even"}) {
          for (const ChatMessage& message : store->loadAllMessages(id)) stored.insert(message.id);
        }
        for (const int n : acked) {
          EXPECT_EQ(stored.count(std::to_string(n)), 1u) << "acknowledged append " << n;
        }
        EXPECT_LE(stored.size(), acked.size() + kRounds);
      });
}

TEST_F(ChatStoreCrashTest, AcknowledgedArchiveChangeSurvivesSigkill) {
  const fs::path file = _folder.path() / "chat_archive.ztc";
  runRounds(
      [&](int start, const std::function<void(int)>& ack) {
        auto store = ChatArchiveStore::initializeAt(file, {}, {}, testing::kSecret);
        for (int n = start;; ++n) {
          store->setConversations({testing::conversation(std::to_string(n))});
          ack(n);
        }
      },
      [&](const std::set<int>&, int lastAcked) {
        zt::testing::LogCapture log;
        auto store = ChatArchiveStore::initializeAt(file, {}, {}, testing::kSecret);
        EXPECT_FALSE(log.contains("Failed to read chat archive", "Zentrove.ChatArchive"));
        if (lastAcked < 0) return;
        ASSERT_EQ(store->snapshot()->conversations.size(), 1u);
        const int stored = std::stoi(store->snapshot()->conversations[0].id);
        // The last acknowledged change, or the one in flight after it.
        EXPECT_TRUE(stored == lastAcked || stored == lastAcked + 1) << stored << " " << lastAcked;
      });
}

}  // namespace
}  // namespace zt::app
