// The chat shell of program A on its real chat service and send notifier, bound through
// ChatShellBridge, sending to program B's real server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/pages/chat/chat_shell_bridge.h"
#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/provider/chat/chat_send_delegate.h"
#include "app/provider/chat/chat_server_delegate.h"
#include "app/provider/network/http_client/http_provider.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/server_service.h"
#include "app/util/native/native_providers.h"
#include "app/widget/chat/message_list_model.h"
#include "common/model/protocol_version.h"
#include "platform/qt/dialogs/file_dialog_service.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSenderFingerprint = "SENDER-FP";

class NoUploads final : public UploadWorkers {
 public:
  std::size_t uploadIsolateCount() const override { return 0; }
  IsolateHttpUploadActionResult upload(const IsolateHttpUploadAction&) override {
    throw std::logic_error("a text needs no upload");
  }
  void cancel(const IsolateHttpUploadCancelAction&) override {}
};

// The file and folder dialogs with the answers a test gives them.
class AnsweringDialogs final : public platform::dialogs::FileDialogService {
 public:
  void pickFiles(
      platform::dialogs::Reply<std::vector<platform::dialogs::DialogPickedFile>> reply) override {
    reply(nullptr, files);
  }
  void pickDirectory(platform::dialogs::Reply<std::optional<std::string>> reply) override {
    reply(nullptr, folder);
  }
  std::vector<platform::dialogs::DialogPickedFile> files;
  std::optional<std::string> folder;
};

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

// Runs the Qt event loop until done() or the time is up.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class ChatShellLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.open({sendProvider.overrideWith([this](platform::state::Ref&) { return makeSender(); }),
            fileDialogServiceProvider.overrideWithValue(
                std::shared_ptr<platform::dialogs::FileDialogService>(dialogs))});
    // The sender's keep-alive connections close with A's loop, before it goes.
    a.afterLoopShutdown = [this] { clients = {}; };
    b.open();
    destination = b.persistence->settingsFile().parent_path() / "received";
    std::filesystem::create_directories(destination);
    b.afterLoopShutdown = [this] { server.reset(); };
    port = b.run(startServer());
    receiver = common::Device{.ip = "127.0.0.1",
                              .version = std::string(common::kProtocolVersion),
                              .port = port,
                              .https = false,
                              .fingerprint = testing::sharedIdentity().certificateHash,
                              .alias = "Receiver"};
  }

  void TearDown() override {
    page.reset();
    bridge.reset();
    // The clients' pooled sockets belong to A's loop: they go before it.
    clients = {};
    if (server) b.run(stopServer());
    b.close();
    a.close();
  }

  std::unique_ptr<SendNotifier> makeSender() {
    // A's chat records the send; A describes itself as the sender.
    class SenderDelegate final : public ChatSendDelegate {
     public:
      using ChatSendDelegate::ChatSendDelegate;
      common::Device ownDevice() override {
        return common::Device{.ip = "127.0.0.1",
                              .version = std::string(common::kProtocolVersion),
                              .port = 51516,
                              .fingerprint = std::string(kSenderFingerprint),
                              .alias = "Sender",
                              .deviceModel = "Linux"};
      }
    };
    clients = makeHttpClients(a.loop->executor(), 5s, testing::sharedIdentity());
    return std::make_unique<SendNotifier>(
        SendServices{.executor = a.loop->executor(),
                     .ui = &ui,
                     .progress = &progress,
                     .uploads = &uploads,
                     .httpClients = [this] { return clients; },
                     .delegate = std::make_shared<SenderDelegate>(*a.container)});
  }

  asio::awaitable<int> startServer() {
    auto delegate = std::make_shared<ReceiverDelegate>(*b.container, destination);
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

  asio::awaitable<void> seeReceiver() {
    auto registering =
        a.container->dispatchAsync(nearbyDevicesProvider, RegisterDeviceAction(receiver));
    co_await std::move(registering);
  }

  void openShell() {
    bridge = std::make_unique<ChatShellBridge>(
        *a.container, [this](const std::string& message) { snacks.push_back(message); });
    page = std::make_unique<ChatShellPage>(*bridge);
    page->resize(1000, 700);
    page->show();
    QApplication::setActiveWindow(page.get());
  }

  std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
  zt::testing::TempFolder picked;
  testing::ChatInstance a;
  testing::ChatInstance b;
  NullUiPort ui;
  ProgressNotifier progress;
  NoUploads uploads;
  HttpClientCollection clients;
  std::unique_ptr<ServerService> server;
  std::filesystem::path destination;
  int port = 0;
  common::Device receiver;
  std::unique_ptr<ChatShellBridge> bridge;
  std::unique_ptr<ChatShellPage> page;
  std::vector<std::string> snacks;
};

TEST_F(ChatShellLoopbackTest, ATextSentFromThePaneArrivesAndTheFieldIsEmptiedAndFocused) {
  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  page->openContact(bridge->snapshot().lanDevices[0]);
  const std::string id = "fp:" + receiver.fingerprint;
  ASSERT_TRUE(
      pumpUntil([this, &id] { return bridge->snapshot().chat->selectedConversationId == id; }));
  ASSERT_EQ(page->pane(), DesktopPane::chats);

  MessageField* field = page->conversationPane()->messageField();
  field->setPlainText(QStringLiteral("  hello over loopback  "));
  page->findChild<QLineEdit*>()->setFocus();  // the send moves the focus back
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_TRUE(field->toPlainText().isEmpty());

  const std::string from = "fp:" + std::string(kSenderFingerprint);
  std::vector<ChatMessage> received;
  ASSERT_TRUE(pumpUntil([&] {
    b.idle();
    received = b.stored(from);
    return !received.empty();
  }));
  EXPECT_EQ(received[0].kind, ChatMessageKind::text);
  EXPECT_EQ(received[0].content, "hello over loopback");
  EXPECT_FALSE(received[0].outgoing);

  // A shows it in B's conversation as its own text, and the field has the focus again.
  MessageListModel* model = page->conversationPane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] {
    return model->messageCount() == 1 &&
           model->messageAt(1)->delivery != ChatMessageDelivery::sending &&
           page->focusWidget() == field;
  }));
  EXPECT_EQ(model->messageAt(1)->content, "hello over loopback");
  EXPECT_TRUE(model->messageAt(1)->outgoing);
  EXPECT_EQ(model->messageAt(1)->delivery, ChatMessageDelivery::sent);
  EXPECT_TRUE(snacks.empty());
}

TEST_F(ChatShellLoopbackTest, WithThePeerGoneTheTextStaysAndOfflineIsTold) {
  openShell();
  a.dispatch(EnsureConversationAction("Receiver", receiver.fingerprint, receiver.ip));
  page->openConversation("fp:" + receiver.fingerprint);
  ASSERT_TRUE(
      pumpUntil([this] { return bridge->snapshot().chat->selectedConversation() != nullptr; }));
  MessageField* field = page->conversationPane()->messageField();
  field->setPlainText(QStringLiteral("are you there?"));
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_EQ(snacks, std::vector<std::string>{"Target device is offline."});
  EXPECT_EQ(field->toPlainText(), QStringLiteral("are you there?"));
  b.idle();
  EXPECT_TRUE(b.stored("fp:" + std::string(kSenderFingerprint)).empty());
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

TEST_F(ChatShellLoopbackTest, AContactWhoseConversationCannotBeStoredSaysWhy) {
  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  page->selectPane(DesktopPane::contacts);
  a.counting->failArchiveWrites = true;
  page->openContact(bridge->snapshot().lanDevices[0]);
  ASSERT_TRUE(pumpUntil([this] { return !snacks.empty(); }));
  EXPECT_EQ(snacks.size(), 1u);
  EXPECT_EQ(page->pane(), DesktopPane::contacts);  // the pane stays as it was
  EXPECT_FALSE(bridge->snapshot().chat->selectedConversationId);
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

std::vector<std::string> fileNames(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const ChatMessage& m : messages)
    if (m.kind == ChatMessageKind::file) out.push_back(m.content);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ChatShellLoopbackTest, PickedFilesAndAFolderAreOfferedToThePeerAndShownOnBothSides) {
  const auto write = [](const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  };
  for (const char* name : {"one.txt", "two.bin", "three.bin"}) {
    write(picked.path() / name, std::string("content of ") + name);
    dialogs->files.push_back({.path = (picked.path() / name).string(), .name = name, .size = 14});
  }
  write(picked.path() / "album" / "a.jpg", "jpeg a");
  write(picked.path() / "album" / "b.jpg", "jpeg b");
  dialogs->folder = (picked.path() / "album").string();

  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  page->openContact(bridge->snapshot().lanDevices[0]);
  const std::string id = "fp:" + receiver.fingerprint;
  ASSERT_TRUE(pumpUntil([&] { return bridge->snapshot().chat->selectedConversationId == id; }));

  std::optional<AttachmentChoice> choice = AttachmentChoice::file;
  page->chooseAttachment = [&choice] { return choice; };
  auto* attach = page->conversationPane()->findChild<QToolButton*>(QStringLiteral("attachButton"));
  attach->click();
  MessageListModel* model = page->conversationPane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] { return model->messageCount() == 3; }));
  choice = AttachmentChoice::folder;
  attach->click();
  ASSERT_TRUE(pumpUntil([&] { return model->messageCount() >= 4; }));

  std::vector<ChatMessage> shown;
  for (int row = 1; row <= model->messageCount(); ++row) shown.push_back(*model->messageAt(row));
  EXPECT_EQ(fileNames(shown),
            (std::vector<std::string>{"album", "one.txt", "three.bin", "two.bin"}));
  EXPECT_TRUE(
      std::all_of(shown.begin(), shown.end(), [](const ChatMessage& m) { return m.outgoing; }));

  // B took both offers into the sender's conversation.
  const std::string from = "fp:" + std::string(kSenderFingerprint);
  std::vector<std::string> received;
  ASSERT_TRUE(pumpUntil([&] {
    b.idle();
    received = fileNames(b.stored(from));
    return received.size() >= 4;
  })) << received.size();
  EXPECT_EQ(received, (std::vector<std::string>{"album", "one.txt", "three.bin", "two.bin"}));
}

}  // namespace
}  // namespace zt::app
