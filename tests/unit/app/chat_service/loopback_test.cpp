// Two programs on loopback: B runs the real server with the chat delegate, A records
// its sends in its own chat and talks to B's server over HTTP the way its sender does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/provider/chat/chat_server_delegate.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/network/server/server_service.h"
#include "app/provider/startup/program_wiring.h"
#include "chat_fixture.h"
#include "platform/http/http_client.h"
#include "platform/json/mapper.h"
#include "tests/support/eventually.h"
#include "tests/unit/app/notification/notification_fixture.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using Delivery = ChatMessageDelivery;
namespace http = platform::http;
namespace json = platform::json;

constexpr std::string_view kSenderFingerprint = "SENDER-FP";
constexpr std::string_view kReceiverFingerprint = "RECEIVER-FP";

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.open();
    b.open(receiverOverrides());
    destination = b.persistence->settingsFile().parent_path() / "received";
    std::filesystem::create_directories(destination);
    b.afterLoopShutdown = [this] { server.reset(); };
    startServer();
  }

  // What B's container gets beyond the chat fixture's own.
  virtual std::vector<platform::state::Override> receiverOverrides() { return {}; }

  // The server goes with B's loop, before B's container.
  void TearDown() override {
    if (server) b.run(stopServer());
    b.close();
    a.close();
  }

  // B's settings over the chat's side of the server.
  class ReceiverDelegate final : public ChatServerDelegate {
   public:
    ReceiverDelegate(platform::state::Container& container, std::filesystem::path destination)
        : ChatServerDelegate(container), _destination(std::move(destination)) {}
    ServerSettings readSettings() override {
      return ServerSettings{.alias = "Receiver",
                            .https = false,
                            .destination = _destination.string(),
                            .showToken = "token",
                            .securityContext = testing::sharedIdentity()};
    }

   private:
    std::filesystem::path _destination;
  };

  void startServer() {
    port = b.run(makeServer(std::make_shared<ReceiverDelegate>(*b.container, destination)));
  }

  asio::awaitable<int> makeServer(std::shared_ptr<ServerDelegate> delegate) {
    server = std::make_unique<ServerService>(b.loop->executor(), std::move(delegate));
    auto starting = server->startServer("Receiver", std::nullopt, false, 0);
    const std::optional<ServerState> state = co_await std::move(starting);
    co_return state->port;
  }

  asio::awaitable<void> stopServer() {
    if (!server->state()) co_return;
    auto stopping = server->stopServer();
    co_await std::move(stopping);
  }

  asio::awaitable<http::Response> post(std::string path, std::string body) {
    http::HttpClient client(b.loop->executor(), http::ClientOptions{.timeout = 20s});
    http::RequestOptions options;
    options.method = "POST";
    options.url = "http://127.0.0.1:" + std::to_string(port) + "/api/zentrove/v2/" + path;
    options.body = std::move(body);
    auto requesting = client.request(std::move(options));
    co_return co_await std::move(requesting);
  }

  http::Response call(std::string path, std::string body) {
    return b.run(post(std::move(path), std::move(body)));
  }

  struct Offered {
    std::string id, name, content;
  };
  static std::string offer(const std::vector<Offered>& files, bool asText = false) {
    json::Json offered = json::Json::object();
    for (const auto& f : files) {
      json::Json file = {{"id", f.id},
                         {"fileName", f.name},
                         {"size", f.content.size()},
                         {"fileType", asText ? "text/plain" : "application/octet-stream"}};
      if (asText) file["preview"] = f.content;
      offered[f.id] = file;
    }
    const json::Json info = {{"alias", "Sender"},
                             {"version", "2.1"},
                             {"deviceModel", "Linux"},
                             {"deviceType", "desktop"},
                             {"fingerprint", kSenderFingerprint},
                             {"port", 51516},
                             {"protocol", "http"},
                             {"download", false}};
    return json::Json{{"info", info}, {"files", offered}}.dump();
  }

  // A's send of `files` to B: registered in A's chat, offered and uploaded, finalised.
  void send(const std::string& sessionId, const std::vector<Offered>& files,
            const std::set<std::string>& failUploads = {}) {
    std::vector<OutgoingChatFile> chatFiles;
    std::vector<std::string> ids;
    for (const auto& f : files) {
      chatFiles.push_back(OutgoingChatFile{.name = f.name,
                                           .size = static_cast<std::int64_t>(f.content.size()),
                                           .path = "/sent/" + f.name});
      ids.push_back(f.id);
    }
    const common::Device target{
        .ip = "127.0.0.1", .fingerprint = std::string(kReceiverFingerprint), .alias = "Receiver"};
    a.dispatch(
        RegisterOutgoingSessionAction(sessionId, target, testing::sessionFiles(chatFiles, ids)));

    const http::Response prepared = call("prepare-upload", offer(files));
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    const json::Json answer = json::parseJson(prepared.body);
    std::map<std::string, common::FileStatus> statuses;
    for (const auto& f : files) {
      const std::string path = "upload?sessionId=" + answer["sessionId"].get<std::string>() +
                               "&fileId=" + f.id +
                               "&token=" + answer["files"][f.id].get<std::string>();
      if (failUploads.contains(f.id)) {
        statuses[f.id] = common::FileStatus::failed;
        continue;
      }
      const http::Response uploaded = call(path, f.content);
      EXPECT_EQ(uploaded.status, 200) << uploaded.body;
      statuses[f.id] =
          uploaded.status == 200 ? common::FileStatus::finished : common::FileStatus::failed;
    }
    const bool allFinished = std::all_of(statuses.begin(), statuses.end(), [](const auto& s) {
      return s.second == common::FileStatus::finished;
    });
    a.dispatch(FinalizeOutgoingSessionAction(
        sessionId,
        allFinished ? common::SessionStatus::finished : common::SessionStatus::finishedWithErrors,
        statuses));
  }

  // B's messages once its detached session ends have run.
  std::vector<ChatMessage> receivedAtB(std::size_t count) {
    std::vector<ChatMessage> messages;
    zt::testing::eventually([&] {
      b.idle();
      messages = b.stored("fp:" + std::string(kSenderFingerprint));
      return messages.size() >= count &&
             std::none_of(messages.begin(), messages.end(),
                          [](const auto& m) { return m.delivery == Delivery::sending; });
    });
    return messages;
  }

  testing::ChatInstance a;
  testing::ChatInstance b;
  std::unique_ptr<ServerService> server;
  std::filesystem::path destination;
  int port = 0;
};

std::vector<std::string> contents(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.content);
  return out;
}

TEST_F(LoopbackTest, TextAndFilesAppearInOneConversationOnBothSidesAndSurviveRestarts) {
  // The text travels as a one-file session whose preview carries it.
  const std::string text = "hello from A";
  a.dispatch(RegisterOutgoingSessionAction(
      "text-1",
      common::Device{
          .ip = "127.0.0.1", .fingerprint = std::string(kReceiverFingerprint), .alias = "Receiver"},
      testing::sessionFiles({OutgoingChatFile{.name = "message_1.txt",
                                              .fileType = common::FileType::text,
                                              .size = static_cast<std::int64_t>(text.size()),
                                              .bytes = platform::bytesOf(text)}},
                            {"t"})));
  EXPECT_EQ(call("prepare-upload", offer({{"t", "message_1.txt", text}}, true)).status, 204);
  a.dispatch(FinalizeOutgoingSessionAction("text-1", common::SessionStatus::finished));
  send("files-1", {{"f1", "one.bin", "111"}, {"f2", "two.bin", "2222"}, {"f3", "three.bin", "3"}});

  const std::vector<std::string> expected{text, "one.bin", "two.bin", "three.bin"};
  auto checkB = [&](const std::vector<ChatMessage>& messages) {
    EXPECT_EQ(contents(messages), expected);
    for (const auto& m : messages) {
      EXPECT_EQ(m.delivery, Delivery::received) << m.content;
      EXPECT_FALSE(m.outgoing);
    }
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1].filePath, (destination / "one.bin").string());
    EXPECT_EQ(messages[3].transferFileId, "f3");
  };
  auto checkA = [&](const std::vector<ChatMessage>& messages) {
    EXPECT_EQ(contents(messages), expected);
    for (const auto& m : messages) {
      EXPECT_EQ(m.delivery, Delivery::sent) << m.content;
      EXPECT_TRUE(m.outgoing);
    }
  };
  checkB(receivedAtB(4));
  checkA(a.stored("fp:" + std::string(kReceiverFingerprint)));
  EXPECT_EQ(b.state().conversations.size(), 1u);
  EXPECT_EQ(b.conversation("fp:" + std::string(kSenderFingerprint)).unread, 4);
  EXPECT_EQ(b.conversation("fp:" + std::string(kSenderFingerprint)).peerIp, "127.0.0.1");

  // Both programs end and start again: everything is read back from the encrypted stores.
  b.run(stopServer());
  a.reopen();
  b.reopen();
  checkB(b.stored("fp:" + std::string(kSenderFingerprint)));
  checkA(a.stored("fp:" + std::string(kReceiverFingerprint)));
  EXPECT_EQ(b.conversation("fp:" + std::string(kSenderFingerprint)).title, "Sender");
  EXPECT_EQ(a.conversation("fp:" + std::string(kReceiverFingerprint)).messageCount, 2);
}

TEST_F(LoopbackTest, FailedUploadShowsPerFileOnBothSidesAndAStoppedServerFailsTheRest) {
  send("files-1", {{"f1", "ok.bin", "1"}, {"f2", "lost.bin", "22"}}, {"f2"});
  // A: each file message from its own file's outcome.
  const auto atA = a.stored("fp:" + std::string(kReceiverFingerprint));
  ASSERT_EQ(atA.size(), 2u);
  EXPECT_EQ(atA[0].delivery, Delivery::sent);
  EXPECT_EQ(atA[1].delivery, Delivery::failed);

  // B still waits for the second upload; the server stops before it arrives.
  b.idle();  // file outcomes are stored behind the chat's actions
  std::vector<ChatMessage> atB = b.stored("fp:" + std::string(kSenderFingerprint));
  ASSERT_EQ(atB.size(), 2u);
  EXPECT_EQ(atB[0].delivery, Delivery::received);
  EXPECT_EQ(atB[1].delivery, Delivery::sending);
  b.run(stopServer());
  atB = receivedAtB(2);
  EXPECT_EQ(atB[0].delivery, Delivery::received);
  EXPECT_EQ(atB[1].delivery, Delivery::failed);
}

// Keeps the floating notices by title; their conversation ids are generated.
class TitledFloatingSink final : public FloatingMessageSink {
 public:
  explicit TitledFloatingSink(testing::CallLog& log) : _log(log) {}
  void show(std::string body, std::string, std::string title) override {
    _log.push_back("floating " + title + ": " + body);
  }
  void clearConversation(std::string) override {}

 private:
  testing::CallLog& _log;
};

// B as the program wires it: incoming chat messages reach the notification service, whose
// sounds, floating message and window state are recorded.
class IncomingNoticeTest : public LoopbackTest {
 protected:
  std::vector<platform::state::Override> receiverOverrides() override {
    return {
        chatNotificationsProvider.overrideWith(
            [](platform::state::Ref& ref) { return makeChatNotifications(ref); }),
        audioPlayerFactoryProvider.overrideWithValue(
            [this](std::string id) -> std::unique_ptr<platform::AudioPlayer> {
              return std::make_unique<testing::RecordingPlayer>(std::move(id), calls, soundFails);
            }),
        notificationDispatcherProvider.overrideWithValue(std::shared_ptr<NotificationDispatcher>(
            std::make_shared<testing::RecordingDispatcher>(calls))),
        appVisibilitySourceProvider.overrideWithValue([this] {
          std::lock_guard lock(visibilityMutex);
          return visibility;
        }),
        floatingMessageSinkProvider.overrideWithValue(
            std::shared_ptr<FloatingMessageSink>(std::make_shared<TitledFloatingSink>(calls))),
        systemLocaleProvider.overrideWithValue([] {
          return std::optional<DeviceLocale>(DeviceLocale{"en", "", "US"});
        }),
    };
  }

  // A's lone text, offered the way its sender offers one: the server answers 204.
  void textFromA(const std::string& text) {
    EXPECT_EQ(call("prepare-upload", offer({{"t", "message.txt", text}}, true)).status, 204);
    receivedAtB(++texts);
  }

  void setVisibility(AppVisibility v) {
    std::lock_guard lock(visibilityMutex);
    visibility = v;
  }

  std::vector<std::string> soundsAndFloats() {
    b.idle();
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.find(" play ") != std::string::npos || c.starts_with("floating")) out.push_back(c);
    }
    return out;
  }

  testing::CallLog calls;
  bool soundFails = false;
  std::size_t texts = 0;
  std::mutex visibilityMutex;
  AppVisibility visibility{.windowVisible = false, .windowFocused = false, .inTray = true};
};

TEST_F(IncomingNoticeTest, HiddenWindowRingsAndFloatsOnceAWindowInFrontStaysSilent) {
  textFromA("are you there?");
  const std::vector<std::string> hidden = soundsAndFloats();
  ASSERT_EQ(hidden.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_NE(hidden[0].find("play sound/"), std::string::npos) << hidden[0];
  EXPECT_EQ(hidden[1], "floating Sender: are you there?");

  calls.clear();
  setVisibility({.windowVisible = true, .windowFocused = true, .inTray = false});
  textFromA("never mind");
  EXPECT_TRUE(soundsAndFloats().empty()) << ::testing::PrintToString(calls);
}

}  // namespace
}  // namespace zt::app
