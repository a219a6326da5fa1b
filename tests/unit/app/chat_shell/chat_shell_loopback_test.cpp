// The chat shell of program A on its real chat service and send notifier, bound through
// ChatShellBridge, sending to program B's real server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/pages/chat/chat_shell_bridge.h"
#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "app/provider/chat/chat_send_delegate.h"
#include "app/provider/chat/chat_server_delegate.h"
#include "app/provider/network/http_client/http_provider.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/network/server/server_service.h"
#include "app/provider/startup/program_wiring.h"
#include "app/util/native/native_providers.h"
#include "app/widget/chat/message_bubble_delegate.h"
#include "app/widget/chat/message_list_model.h"
#include "app/widget/chat/message_list_view.h"
#include "app/widget/dialogs/pin_dialog.h"
#include "app/widget/qt_ui_port.h"
#include "app/widget/snack_bar.h"
#include "common/model/protocol_version.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/qt/dialogs/file_dialog_service.h"
#include "tests/support/qt_eventually.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_service/chat_fixture.h"
#include "tests/unit/app/send/send_rig.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// A describes itself to B with this fingerprint, and B files what A sends under the conversation
// id "fp:SENDER-FP". The tests build that same id to look into B's store.
constexpr std::string_view kSenderFingerprint = "SENDER-FP";

// The file and folder dialogs with the answers a test gives them.
class AnsweringDialogs final : public platform::dialogs::FileDialogService {
 public:
  // Answers before the call returns, with a null first argument beside the files, so a click on
  // the attach button already has its choice when the handler goes on.
  void pickFiles(
      platform::dialogs::Reply<std::vector<platform::dialogs::DialogPickedFile>> reply) override {
    reply(nullptr, files);
  }
  // An unset folder is passed on as an empty optional, so a test that wants a folder sent has to
  // set the field before it clicks.
  void pickDirectory(platform::dialogs::Reply<std::optional<std::string>> reply) override {
    reply(nullptr, folder);
  }
  std::vector<platform::dialogs::DialogPickedFile> files;
  std::optional<std::string> folder;
};

// B's server side. It keeps the chat recording of ChatServerDelegate and replaces the settings
// alone, so received messages land in B's store while files go to the folder the test chose.
class ReceiverDelegate final : public ChatServerDelegate {
 public:
  ReceiverDelegate(platform::state::Container& container, std::filesystem::path destination)
      : ChatServerDelegate(container), _destination(std::move(destination)) {}
  // Plain HTTP here has to agree with the receiver device built in SetUp, which also says https is
  // false. A connects with what that device tells it.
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

using zt::testing::pumpUntil;

// Two program instances in one process: A sends through its real notifier and upload workers, B
// receives through a real ServerService. SetUp brings up A, its workers, then B and its server;
// each test then makes the receiver known to A with seeReceiver and opens a shell. Calls into a
// side go through run or dispatch of that instance, while results are awaited with pumpUntil,
// because they reach the widgets later than the call that caused them.
class ChatShellLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overrides swap the edges of the program: the sender's identity, the file dialogs, the
    // worker settings and the desktop opener. The chat service and the stores behind it stay as
    // the instance provides them.
    a.open(
        {sendProvider.overrideWith([this](platform::state::Ref& ref) { return makeSender(ref); }),
         fileDialogServiceProvider.overrideWithValue(
             std::shared_ptr<platform::dialogs::FileDialogService>(dialogs)),
         common::parentIsolateProvider.overrideWith(
             [](platform::state::Ref&) { return uploadController(); }),
         desktopIntegrationProvider.overrideWithValue(recordingDesktop("a"))});
    // The program's upload path: the workers, reached through WorkerUploadWorkers.
    a.run(startWorkers());
    // makeSender copies the raw pointer out of this field, so it has to be filled before anything
    // makes A build its sender.
    uploads = std::make_unique<WorkerUploadWorkers>(*a.container);
    // The sender's keep-alive connections close with A's loop, before it goes.
    a.afterLoopShutdown = [this] { clients = {}; };
    b.open({desktopIntegrationProvider.overrideWithValue(recordingDesktop("b"))});
    // The folder sits beside B's own settings file, which keeps it apart from A's picked files. A
    // test can therefore tell a saved copy from the original by its path.
    destination = b.persistence->settingsFile().parent_path() / "received";
    std::filesystem::create_directories(destination);
    // The server was built on the executor of B's loop, so it is released at the loop's shutdown
    // and not left to the fixture's destructor.
    b.afterLoopShutdown = [this] { server.reset(); };
    // The port is known only after the server has started, so the device A is told about can be
    // filled in only below this line.
    port = b.run(startServer());
    // The fingerprint is the hash of the shared test certificate. A derives the conversation id
    // from it, as "fp:" followed by the hash, and the tests wait for that id to be selected.
    receiver = common::Device{.ip = "127.0.0.1",
                              .version = std::string(common::kProtocolVersion),
                              .port = port,
                              .https = false,
                              .fingerprint = testing::sharedIdentity().certificateHash,
                              .alias = "Receiver"};
  }

  // Runs from the outside in: pages before the bridges they hold by reference, then the workers
  // and clients while A's loop can still run them, then the server, then both instances.
  void TearDown() override {
    page.reset();
    bridge.reset();
    pageB.reset();
    bridgeB.reset();
    a.run(stopWorkers());
    // The clients' pooled sockets belong to A's loop: they go before it.
    clients = {};
    // The server is missing if SetUp ended before startServer built it, and stopServer reads
    // through the pointer without checking.
    if (server) b.run(stopServer());
    b.close();
    a.close();
    // The send notifier holds this object by raw pointer, so it is freed only after A has been
    // closed.
    uploads.reset();
  }

  // Gives the upload workers the shared test certificate and the real HTTP wrapper, so file
  // contents travel over sockets as they do in the program.
  static std::unique_ptr<common::IsolateController> uploadController() {
    common::SyncState start;
    start.securityContext = testing::sharedIdentity();
    start.httpClientFactory = common::HttpWrapper::create;
    start.rootIsolateToken = std::make_shared<const int>(0);
    return std::make_unique<common::IsolateController>(
        common::ParentIsolateState::initial(std::move(start)));
  }

  // Sends the setup action and waits for it to finish. SetUp runs this before it wraps the
  // container in WorkerUploadWorkers, so the first upload finds workers already started.
  asio::awaitable<void> startWorkers() {
    common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{},
                                     common::LogLevel::severe);
    auto starting = a.container->dispatchAsync(common::parentIsolateProvider, std::move(setup));
    co_await std::move(starting);
  }

  // A coroutine only so that a.run can take it; the dispatch is finished when it returns and
  // nothing is awaited.
  asio::awaitable<void> stopWorkers() {
    a.container->dispatch(common::parentIsolateProvider, common::IsolateDisposeAction());
    co_return;
  }

  // The desktop of one side: the file manager and the opener write what they were asked to
  // open into opened.log, one call per line.
  std::shared_ptr<DesktopIntegration> recordingDesktop(const std::string& side) {
    const std::filesystem::path bin = openers.path() / side;
    std::filesystem::create_directories(bin);
    // The script appends its arguments, joined by "$*", as one line. Appending matters: a test can
    // note the log's length, click again and look at the new part alone.
    const std::string script =
        "#!/bin/sh\necho \"$*\" >> '" + (bin / "opened.log").string() + "'\n";
    // The opener and the bus program are both replaced by the same script, so whichever way the
    // integration chooses to show a path, the call ends up in the one log.
    for (const char* name : {"open", "bus"}) {
      std::ofstream(bin / name) << script;
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    DesktopIntegrationOptions options;
    options.executable = bin / "zentrove_app";
    // Each environment variable reads as unset, so the desktop session that runs the tests cannot
    // change which opener is chosen.
    options.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    options.opener.openProgram = (bin / "open").string();
    options.opener.busProgram = (bin / "bus").string();
    return std::make_shared<DesktopIntegration>(std::move(options));
  }

  // Before the first call there is no log, and the unopened stream yields an empty string. Tests
  // rely on this and wait for the result to stop being empty.
  std::string opened(const std::string& side) {
    std::ifstream in(openers.path() / side / "opened.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Builds the notifier for A's overridden provider. It also fills the shared clients field, which
  // the notifier reads through a lambda on each request for clients, so emptying the field at
  // shutdown leaves no second copy in the services.
  std::unique_ptr<SendNotifier> makeSender(platform::state::Ref& ref) {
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
                     // The bubbles read the progress where the program's sends report it.
                     .progress = &ref.notifier(serverProvider).progress(),
                     .uploads = uploads.get(),
                     .httpClients = [this] { return clients; },
                     .delegate = std::make_shared<SenderDelegate>(*a.container)});
  }

  // Returns the port that was bound. The server is asked for port 0, which lets the system pick a
  // free one, so parallel runs do not collide on a fixed number.
  asio::awaitable<int> startServer() {
    auto delegate = std::make_shared<ReceiverDelegate>(*b.container, destination);
    server = std::make_unique<ServerService>(b.loop->executor(), std::move(delegate));
    auto starting = server->startServer("Receiver", std::nullopt, false, 0);
    const std::optional<ServerState> state = co_await std::move(starting);
    co_return state->port;
  }

  asio::awaitable<void> stopServer() {
    // A test that has already stopped the server to play a peer that quit comes here again from
    // TearDown; with no running state there is nothing left to stop.
    if (!server->state()) co_return;
    auto stopping = server->stopServer();
    co_await std::move(stopping);
  }

  // Stands in for discovery: it registers whatever the receiver field holds at that moment. A test
  // that wants another peer replaces the field first.
  asio::awaitable<void> seeReceiver() {
    auto registering =
        a.container->dispatchAsync(nearbyDevicesProvider, RegisterDeviceAction(receiver));
    co_await std::move(registering);
  }

  // What B stored from A, once it stored anything (empty after the wait's limit).
  std::vector<ChatMessage> receivedBySomeTime() {
    const std::string from = "fp:" + std::string(kSenderFingerprint);
    std::vector<ChatMessage> received;
    // The store is read again on each turn, after B has been given its idle step, so the vector
    // returned is the last reading. Callers must assert that it is not empty before they index it.
    pumpUntil([&] {
      b.idle();
      received = b.stored(from);
      return !received.empty();
    });
    return received;
  }

  // Messages the bridge reports are collected in snacks instead of being shown. Call it after
  // seeReceiver or without it: the device list reaches the bridge's snapshot later, so tests wait
  // for it in either case.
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
  zt::testing::TempFolder openers;
  // The program's prompts, shown over the shell.
  QObject uiContext;
  // The parent window is looked up when a prompt needs it, not now, since the page is built much
  // later in openShell. Until then the lambda gives a null parent.
  QtUiPort ui{&uiContext, [this]() -> QWidget* { return page.get(); }, [] { return nullptr; }};
  std::unique_ptr<WorkerUploadWorkers> uploads;
  HttpClientCollection clients;
  std::unique_ptr<ServerService> server;
  std::filesystem::path destination;
  int port = 0;
  common::Device receiver;
  // Each bridge is declared before its page, so even plain member destruction would drop the page
  // first, while the bridge it refers to still lives.
  std::unique_ptr<ChatShellBridge> bridge;
  std::unique_ptr<ChatShellPage> page;
  std::unique_ptr<ChatShellBridge> bridgeB;
  std::unique_ptr<ChatShellPage> pageB;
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
  // The spaces at both ends are there to be trimmed: B must store "hello over loopback" without
  // them, and A's own bubble must show the same trimmed text.
  field->setPlainText(QStringLiteral("  hello over loopback  "));
  page->findChild<QLineEdit*>()->setFocus();  // the send moves the focus back
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_TRUE(field->toPlainText().isEmpty());

  const std::vector<ChatMessage> received = receivedBySomeTime();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].kind, ChatMessageKind::text);
  EXPECT_EQ(received[0].content, "hello over loopback");
  EXPECT_FALSE(received[0].outgoing);

  // A shows it in B's conversation as its own text, and the field has the focus again.
  MessageListModel* model = page->conversationPane()->messageModel();
  // Waits for the delivery to leave "sending" rather than to become "sent", so a failed send shows
  // up at once as a wrong value below and not as a timeout. Messages count from row 1 in this
  // model.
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

TEST_F(ChatShellLoopbackTest, ATextSentFromTheNarrowConversationPageArrives) {
  a.run(seeReceiver());
  bridge = std::make_unique<ChatShellBridge>(
      *a.container, [this](const std::string& message) { snacks.push_back(message); });
  // The shell is a local, so it is destroyed when the test body ends, before TearDown frees the
  // bridge it refers to.
  MobileShellPage shell(*bridge);
  shell.resize(600, 800);
  shell.show();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  shell.selectTab(MobileMainTab::contacts);
  shell.openConversationByDevice(bridge->snapshot().lanDevices[0]);
  const std::string id = "fp:" + receiver.fingerprint;
  // The page must be on top, the selection made and the conversation shown, all three, before the
  // field is used. The id alone could be set while the page still has no conversation to send to.
  ASSERT_TRUE(pumpUntil([&] {
    return shell.topConversationPage() && bridge->snapshot().chat->selectedConversationId == id &&
           shell.topConversationPage()->showsConversation();
  }));
  MobileConversationPage* page = shell.topConversationPage();
  MessageField* field = page->pane()->messageField();
  field->setPlainText(QStringLiteral("hello from the narrow page"));
  page->pane()->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_TRUE(field->toPlainText().isEmpty());

  const std::vector<ChatMessage> received = receivedBySomeTime();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].content, "hello from the narrow page");
  MessageListModel* model = page->pane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] {
    return model->messageCount() == 1 && model->messageAt(1)->delivery == ChatMessageDelivery::sent;
  }));
  zt::testing::saveScreenshot(shell, "narrow_conversation_sent.png");

  // Back clears the selection before the page goes.
  page->pane()->backButton()->click();
  // A depth of 1 means the conversation page has been taken off and only the tabs remain.
  ASSERT_TRUE(pumpUntil([&] { return shell.pageDepth() == 1; }));
  // The chat reaches the screens once a frame.
  EXPECT_TRUE(pumpUntil([&] { return !bridge->snapshot().chat->selectedConversationId; }));
  EXPECT_EQ(shell.tab(), MobileMainTab::contacts);
  EXPECT_TRUE(snacks.empty());
}

// B's server runs all the while, but A never registers it as a nearby device. The conversation is
// created by hand, so the refusal comes from the missing device and not from a failed connection.
TEST_F(ChatShellLoopbackTest, WithThePeerGoneTheTextStaysAndOfflineIsTold) {
  openShell();
  a.dispatch(EnsureConversationAction("Receiver", receiver.fingerprint, receiver.ip));
  page->openConversation("fp:" + receiver.fingerprint);
  ASSERT_TRUE(
      pumpUntil([this] { return bridge->snapshot().chat->selectedConversation() != nullptr; }));
  MessageField* field = page->conversationPane()->messageField();
  field->setPlainText(QStringLiteral("are you there?"));
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  // Checked right after the click, without pumping: the offline answer is given inside the click
  // itself, and the text is left in the field so the user can send it later.
  EXPECT_EQ(snacks, std::vector<std::string>{"Target device is offline."});
  EXPECT_EQ(field->toPlainText(), QStringLiteral("are you there?"));
  b.idle();
  EXPECT_TRUE(b.stored("fp:" + std::string(kSenderFingerprint)).empty());
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

// A peer still listed nearby that has quit: the text's bubble fails, and the sender reads why
// beside it instead of a bare "failed".
TEST_F(ChatShellLoopbackTest, ATextToAListedPeerThatQuitSaysWhyItFailed) {
  a.run(seeReceiver());
  // Stopped after registering, so A still lists the device and really tries to connect. This is
  // what separates the case from the offline one, where no attempt is made.
  b.run(stopServer());
  openShell();
  // The page owns the host as its parent, so the raw pointer stays valid until the page is reset
  // and needs no delete.
  auto* snackBars = new SnackBarHost(page.get());
  a.dispatch(EnsureConversationAction("Receiver", receiver.fingerprint, receiver.ip));
  page->openConversation("fp:" + receiver.fingerprint);
  ASSERT_TRUE(
      pumpUntil([this] { return bridge->snapshot().chat->selectedConversation() != nullptr; }));
  page->conversationPane()->messageField()->setPlainText(QStringLiteral("still there?"));
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  ASSERT_TRUE(pumpUntil([&] { return snackBars->isShowing(); }));
  EXPECT_EQ(snackBars->currentText(), QStringLiteral("Network error"));
  // The stored delivery is awaited on its own, because the snack bar may show before the failed
  // state has reached the snapshot.
  EXPECT_TRUE(pumpUntil([this] {
    const ChatConversation* conversation = bridge->snapshot().chat->selectedConversation();
    return conversation && !conversation->messages.empty() &&
           conversation->messages.back().delivery == ChatMessageDelivery::failed;
  }));
}

TEST_F(ChatShellLoopbackTest, AContactWhoseConversationCannotBeStoredSaysWhy) {
  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  // A successful openContact ends on the chats pane. Starting from contacts makes it visible that
  // the failed one did not switch.
  page->selectPane(DesktopPane::contacts);
  // Switched on only after the device is listed, so that the writes which fail are those of
  // opening the conversation.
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

// Keeps file messages alone and sorts their names, so the comparison does not depend on the order
// in which the offers were stored.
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
  // The two pictures must not appear by themselves: the folder counts as one message named
  // "album", which makes 3 picked files plus 1 folder, 4 messages in all.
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
  // The lambda reads the variable by reference, so assigning another choice later changes the
  // answer to the next click without installing it again.
  page->chooseAttachment = [&choice] { return choice; };
  auto* attach = page->conversationPane()->findChild<QToolButton*>(QStringLiteral("attachButton"));
  attach->click();
  MessageListModel* model = page->conversationPane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] { return model->messageCount() == 3; }));
  choice = AttachmentChoice::folder;
  attach->click();
  // Waits for at least 4 and compares the full name list afterwards, so an extra message appears
  // in the failure as a name and not as a timeout.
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
  // B is behind A here: A shows a bubble as soon as it offers a file, while B stores its message
  // only when the offer has arrived, hence a separate wait.
  ASSERT_TRUE(pumpUntil([&] {
    b.idle();
    received = fileNames(b.stored(from));
    return received.size() >= 4;
  })) << received.size();
  EXPECT_EQ(received, (std::vector<std::string>{"album", "one.txt", "three.bin", "two.bin"}));
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

// The row of the message showing this file name, or -1.
int rowOfFile(MessageListModel& model, const std::string& name) {
  for (int row = 1; row <= model.messageCount(); ++row)
    if (model.messageAt(row)->content == name) return row;
  return -1;
}

// Clicks at the centre of the bubble's body, as the delegate lays it out, since the row is wider
// than the bubble. Scrolling comes first because visualRect is given in viewport coordinates and a
// row out of sight could not be hit.
void clickBubble(MessageListView& view, int row) {
  const QModelIndex index = view.messageModel()->index(row);
  view.scrollTo(index);
  const QPointF at = view.bubbleDelegate()->geometry(view.visualRect(index), index).body.center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at.toPoint());
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ChatShellLoopbackTest, SentFilesMoveWithRisingProgressAndOpenFromBubblesAndTheFilesPane) {
  // 24 MiB takes long enough to send for progress reports to fall between start and end.
  std::string big(24 << 20, '\0');
  // The bytes vary with their position, so a lost or misplaced piece would show in the comparison.
  // Byte 0 is 0; byte 1 is 2654435761 >> 13 = 324027, whose low eight bits are 187.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  // The empty file is included on purpose: with no bytes to send it must still be delivered and
  // its bubble must still end as sent.
  const std::map<std::string, std::string> files{
      {"one.txt", "the first file"}, {"two.txt", ""}, {"big.bin", big}};
  for (const auto& [name, content] : files) {
    std::ofstream(picked.path() / name, std::ios::binary) << content;
    dialogs->files.push_back({.path = (picked.path() / name).string(),
                              .name = name,
                              .size = std::int64_t(content.size())});
  }
  std::filesystem::create_directories(picked.path() / "album" / "inner");
  std::ofstream(picked.path() / "album" / "a.jpg") << "jpeg a";
  std::ofstream(picked.path() / "album" / "inner" / "b.jpg") << "jpeg b";
  dialogs->folder = (picked.path() / "album").string();

  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  page->openContact(bridge->snapshot().lanDevices[0]);
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().chat->selectedConversation(); }));

  // The bubbles end sent; on the way the transfer rows show progress between 0 and 1.
  std::vector<double> seen;
  // Connected before the first click so that early reports are not missed. Values of exactly 0 and
  // 1 are left out, as they would appear even if nothing were reported on the way.
  QObject::connect(bridge.get(), &ChatShellPort::transfersChanged, [&] {
    for (const auto& [session, byFile] : bridge->transfers().progress)
      for (const auto& [file, p] : byFile)
        if (p > 0 && p < 1) seen.push_back(p);
  });
  std::optional<AttachmentChoice> choice = AttachmentChoice::file;
  page->chooseAttachment = [&choice] { return choice; };
  auto* attach = page->conversationPane()->findChild<QToolButton*>(QStringLiteral("attachButton"));
  attach->click();
  MessageListModel* model = page->conversationPane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] { return model->messageCount() == 3; }));
  choice = AttachmentChoice::folder;
  attach->click();
  // Each of the four bubbles has to be sent, the folder included; the explicit 30 seconds leave
  // room for the large file.
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (model->messageCount() != 4) return false;
        for (int row = 1; row <= 4; ++row)
          if (model->messageAt(row)->delivery != ChatMessageDelivery::sent) return false;
        return true;
      },
      30s));
  EXPECT_FALSE(seen.empty()) << "no progress was shown before the end";

  for (const auto& [name, content] : files) EXPECT_EQ(readAll(destination / name), content) << name;
  // The nested file checks that the folder's inner path is rebuilt under B's destination and not
  // flattened.
  EXPECT_EQ(readAll(destination / "album" / "inner" / "b.jpg"), "jpeg b");

  // A's bubble opens the picked file's folder with the file selected.
  clickBubble(*page->conversationPane()->messageList(), rowOfFile(*model, "one.txt"));
  // A's messages point to the files it picked, so its log must name the picked path. B's bubbles
  // below must name the copy in the destination instead.
  ASSERT_TRUE(pumpUntil([&] { return !opened("a").empty(); }));
  EXPECT_NE(opened("a").find((picked.path() / "one.txt").string()), std::string::npos)
      << opened("a");

  // B shows the files in A's conversation; its bubble and its files pane open the saved ones.
  bridgeB = std::make_unique<ChatShellBridge>(*b.container, [](const std::string&) {});
  pageB = std::make_unique<ChatShellPage>(*bridgeB);
  pageB->resize(1000, 700);
  pageB->show();
  pageB->openConversation("fp:" + std::string(kSenderFingerprint));
  MessageListModel* modelB = pageB->conversationPane()->messageModel();
  ASSERT_TRUE(pumpUntil([&] { return modelB->messageCount() == 4; }));
  zt::testing::saveScreenshot(*page, "files_sent.png");
  zt::testing::saveScreenshot(*pageB, "files_received.png");
  clickBubble(*pageB->conversationPane()->messageList(), rowOfFile(*modelB, "big.bin"));
  ASSERT_TRUE(pumpUntil([&] { return !opened("b").empty(); }));
  EXPECT_NE(opened("b").find((destination / "big.bin").string()), std::string::npos) << opened("b");

  pageB->selectPane(DesktopPane::files);
  QListWidget* list = pageB->filesList();
  ASSERT_TRUE(pumpUntil([&] { return list->count() >= 3; })) << list->count();
  zt::testing::saveScreenshot(*pageB, "files_pane_received.png");
  // The log already holds the line from the bubble click, which names the same destination.
  // Searching from this length on proves that the files pane made a call of its own.
  const std::string before = opened("b");
  // Emits the list's signal directly, so the test does not depend on where the row is drawn.
  list->itemClicked(list->item(0));
  ASSERT_TRUE(pumpUntil([&] { return opened("b").size() > before.size(); }));
  EXPECT_NE(opened("b").find(destination.string(), before.size()), std::string::npos)
      << opened("b");
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

// The PIN prompt that is up now, after the Qt loop ran; none within the time.
PinDialog* shownPinDialog(QWidget& root) {
  PinDialog* shown = nullptr;
  pumpUntil([&] {
    for (PinDialog* d : root.findChildren<PinDialog*>())
      if (d->isVisible()) shown = d;
    return shown != nullptr;
  });
  return shown;
}

// With no file manager and no default application, "Open folder" said nothing at all.
TEST_F(ChatShellLoopbackTest, AFolderNothingCanShowIsToldWithASnack) {
  const std::filesystem::path bin = openers.path() / "a";
  // Rewriting the scripts changes their content and keeps the execute permission set in SetUp.
  // They now run and exit with 1, so both ways of showing the folder fail.
  for (const char* name : {"open", "bus"}) std::ofstream(bin / name) << "#!/bin/sh\nexit 1\n";
  openShell();
  bridge->openFolder("/srv/gone", std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return !snacks.empty(); }));
  EXPECT_EQ(snacks,
            (std::vector<std::string>{
                "Could not open \"/srv/gone\". Has this file been moved, renamed or deleted?"}));
}

TEST_F(ChatShellLoopbackTest, AReceiverAskingForAPinGetsItThroughThePromptAndADismissalFails) {
  test::ScriptedPeer peer(false);
  // One reply per request, in order: the first 401 asks for a PIN, the second rejects "0000", and
  // 204 accepts the text sent with "1234".
  peer.script({{401, "{}"}, {401, "{}"}, {204, ""}});
  // Must come before seeReceiver, which registers this field. A then talks to the scripted peer,
  // and B's server takes no part.
  receiver = peer.device();
  a.run(seeReceiver());
  openShell();
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().lanDevices.size() == 1; }));
  page->openContact(bridge->snapshot().lanDevices[0]);
  ASSERT_TRUE(pumpUntil([this] { return bridge->snapshot().chat->selectedConversation(); }));
  MessageField* field = page->conversationPane()->messageField();
  auto* send = page->findChild<QPushButton*>(QStringLiteral("sendButton"));
  MessageListModel* model = page->conversationPane()->messageModel();

  field->setPlainText(QStringLiteral("let me in"));
  send->click();
  PinDialog* first = shownPinDialog(*page);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->invalidPinLabel()->isVisible());
  first->field()->setText(QStringLiteral("0000"));
  first->confirmButton()->click();

  PinDialog* retry = nullptr;
  // The first prompt may still be visible for a moment after its button was clicked, and
  // shownPinDialog would return it again. Only a different dialog counts as the second prompt.
  ASSERT_TRUE(pumpUntil([&] {
    retry = shownPinDialog(*page);
    return retry && retry != first;
  }));
  EXPECT_TRUE(retry->invalidPinLabel()->isVisible());
  EXPECT_EQ(retry->invalidPinLabel()->text(), QStringLiteral("Invalid PIN"));
  retry->field()->setText(QStringLiteral("1234"));
  retry->confirmButton()->click();
  // The count is still 1: asking again for the PIN continues the same message and adds no bubble
  // per attempt.
  ASSERT_TRUE(pumpUntil([&] {
    return model->messageCount() == 1 && model->messageAt(1)->delivery == ChatMessageDelivery::sent;
  }));
  const auto calls = peer.requests("/api/zentrove/v2/prepare-upload");
  ASSERT_EQ(calls.size(), 3u);
  // The first request must carry no pin at all, as A cannot know that one is wanted. Each later
  // one carries what was typed into the prompt before it.
  EXPECT_FALSE(calls[0].query.contains("pin"));
  EXPECT_EQ(calls[1].query.at("pin"), "0000");
  EXPECT_EQ(calls[2].query.at("pin"), "1234");

  // Dismissing the prompt ends the text failed.
  peer.script({{401, "{}"}});
  field->setPlainText(QStringLiteral("never mind"));
  send->click();
  PinDialog* next = shownPinDialog(*page);
  ASSERT_NE(next, nullptr);
  next->cancelButton()->click();
  ASSERT_TRUE(pumpUntil([&] {
    return model->messageCount() == 2 &&
           model->messageAt(2)->delivery == ChatMessageDelivery::failed;
  }));
  EXPECT_EQ(model->messageAt(2)->content, "never mind");
}

}  // namespace
}  // namespace zt::app
