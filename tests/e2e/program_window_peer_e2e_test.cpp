// The program's own window (RunningProgram) as one device of a namespace rig and an instance
// host as the other: the test process enters the first host's namespace before the program
// starts, so the program's sockets are that host's. What a user does in the window reaches a
// real peer over the rig's network; nothing leaves the rig.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "tests/e2e/netns/host_node.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/program_window/running_program.h"
#include "tests/e2e/run_command.h"
#include "tests/support/qt_test_application.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new QtApplicationEnvironment("zt_e2e_program_window_peer_tests"));

constexpr int kDefaultPort = 51516;

template <typename T = QWidget>
T* shownIn(QWidget* in, const char* name) {
  if (!in) return nullptr;
  for (T* w : in->findChildren<T*>(QString::fromLatin1(name)))
    if (w->isVisible()) return w;
  return nullptr;
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProgramWithPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    rig = std::make_unique<NetnsRig>(2);
    // Started before the program sets this process's home: the peer keeps its own.
    // Tones stand for both microphones, so calls need no sound device.
    peer = std::make_unique<HostNode>(*rig, 1, "Bob", std::vector<std::string>{"--tone", "660"});
    ::setenv("ZENTROVE_CALL_TEST_TONE", "440", 1);
    rig->enter(0);
    // The default port, as the peer has: discovery's multicast and scan use it.
    program = std::make_unique<RunningProgram>(
        nlohmann::json{{"zentrovezt_network_whitelist", {rig->whitelist()}}},
        std::vector<std::string>{}, kDefaultPort);
  }

  // Another launch of the program with these arguments, as the desktop would start it: it
  // hands them to the running program (this process) and ends.
  void launchAgain(const std::vector<std::string>& args) {
    const std::string home = program->home().string();
    const std::vector<std::string> argv =
        runCommand({"HOME=" + home, "APPDATA=" + home + "/appdata",
                    "XDG_DATA_HOME=" + home + "/data", "ZENTROVE_WIFI_IP=off"},
                   args);
    auto second = rig->start(0, argv);
    std::optional<int> code;
    // The running program's window lives on this thread: it is pumped while the launch waits.
    pumpUntil([&] { return (code = second->waitExit(0ms)).has_value(); }, 60s);
    ASSERT_EQ(code, 0) << second->output();
  }

  // A file of these bytes in the program's home.
  std::filesystem::path fileOf(const std::string& name, std::size_t size) const {
    std::string content(size, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = char(random());
    const std::filesystem::path file = program->home() / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  // Hands the file over by a second launch and sends it to the peer from the window that comes
  // up, as a user picks the peer there.
  void sendByHandOver(const std::filesystem::path& file) {
    launchAgain({file.string()});
    QDialog* prompt = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] { return (prompt = shownIn<QDialog>(program->root(), "handedOverFiles")); }, 20s))
        << "no window came up with the handed-over file";
    auto* devices = prompt->findChild<QListWidget*>(QStringLiteral("handedOverDevices"));
    int bob = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
          for (int i = 0; i < devices->count(); ++i)
            if (devices->item(i)->text().startsWith(QStringLiteral("Bob"))) bob = i;
          return bob >= 0;
        },
        30s))
        << "the peer was never listed; it lists " << peer->state()["nearby"].dump() << "\n"
        << peer->output();
    devices->setCurrentRow(bob);
    prompt->findChild<QPushButton*>(QStringLiteral("sendHandedOver"))->click();
    EXPECT_FALSE(shownIn<QDialog>(program->root(), "handedOverFiles"));
  }

  // Whether the window shows a snack bar with this text within the limit.
  bool snackShows(const QString& text, std::chrono::milliseconds limit = 30s) {
    return pumpUntil(
        [&] {
          for (QLabel* bar : program->window().findChildren<QLabel*>(QStringLiteral("snackBar")))
            if (bar->isVisible() && bar->text() == text) return true;
          return false;
        },
        limit);
  }

  std::unique_ptr<NetnsRig> rig;
  std::unique_ptr<HostNode> peer;
  std::unique_ptr<RunningProgram> program;
};

// The file of a second launch brings the window up with a choice of online device; choosing
// the peer sends it, and it lands there byte for byte.
TEST_F(ProgramWithPeerTest, AFileHandedOverByASecondLaunchReachesTheChosenPeerByteIdentical) {
  const std::filesystem::path file = fileOf("report.bin", 256 * 1024);
  sendByHandOver(file);
  const std::filesystem::path landed = peer->config() / "received" / "report.bin";
  EXPECT_TRUE(pumpUntil(
      [&] {
        return std::filesystem::exists(landed) &&
               std::filesystem::file_size(landed) == std::filesystem::file_size(file);
      },
      60s))
      << peer->output();
  EXPECT_TRUE(bytesOf(landed) == bytesOf(file)) << "the landed file differs";
}

// The peer cancels a receive under way, then refuses the next offer: the sender's window says
// which, each time (both read "failed" with nothing said before).
TEST_F(ProgramWithPeerTest, ACancelledAndARefusedSendEachShowTheirReason) {
  rig->limitRate(0, "8mbit");  // about 4 s for the file: time to cancel it midway
  const std::filesystem::path big = fileOf("big.bin", 4 * 1024 * 1024);
  sendByHandOver(big);
  const std::filesystem::path received = peer->config() / "received";
  ASSERT_TRUE(pumpUntil([&] { return !std::filesystem::is_empty(received); }, 30s))
      << "nothing started to land: " << peer->output();
  peer->call({{"cmd", "cancelReceive"}});
  EXPECT_TRUE(snackShows(QStringLiteral("Canceled by receiver"))) << peer->output();

  peer->call({{"cmd", "declineOffers"}});
  sendByHandOver(fileOf("small.bin", 1024));
  EXPECT_TRUE(snackShows(QStringLiteral("Rejected"))) << peer->output();
}

// The narrow layout shows a conversation page when a call to it is accepted there and
// connects: the window must stay alive (the page that only leaves later kept the root's
// "remove every page" loop spinning for ever, and SIGTERM no longer ended the program).
TEST_F(ProgramWithPeerTest, ACallAcceptedOnANarrowConversationPageConnectsAndTheWindowGoesOn) {
  program->window().resize(600, 800);
  app::MobileShellPage* shell = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* page : program->window().findChildren<app::MobileShellPage*>())
      if (page->isVisible()) shell = page;
    return shell != nullptr;
  })) << "no narrow layout at 600 px";
  std::string self;
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto nearby = peer->state()["nearby"];
        if (!nearby.empty()) self = nearby[0]["fingerprint"];
        return !self.empty();
      },
      30s))
      << "the peer never listed the program";
  common::Device bob;
  bob.fingerprint = peer->fingerprint;
  bob.alias = "Bob";
  bob.ip = rig->address(1);
  bob.port = kDefaultPort;
  bob.https = true;
  bob.version = "2.1";
  shell->openConversationByDevice(bob);
  ASSERT_TRUE(pumpUntil([&] { return shell->topConversationPage() != nullptr; }));

  peer->call({{"cmd", "call"}, {"to", self}});
  QPushButton* accept = nullptr;
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (QPushButton* b : program->window().findChildren<QPushButton*>())
          if (b->isVisible() && b->text() == QStringLiteral("Accept")) accept = b;
        return accept != nullptr;
      },
      20s))
      << "no call card to accept on the conversation page";
  accept->click();
  EXPECT_TRUE(pumpUntil(
      [&] {
        return peer->call({{"cmd", "callState"}})["status"] == "connected";
      },
      30s))
      << peer->call({{"cmd", "callState"}}).dump();

  // The window keeps answering: a posted event runs at once, and the call shows connected.
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  EXPECT_TRUE(pumpUntil([&] { return ran; }, 2s));
  EXPECT_TRUE(pumpUntil(
      [&] {
        for (QLabel* l : program->window().findChildren<QLabel*>())
          if (l->isVisible() && l->text().contains(QStringLiteral("connected"))) return true;
        return false;
      },
      10s))
      << "the window never showed the call connected";
  peer->call({{"cmd", "hangup"}});
}

}  // namespace
}  // namespace zt::testing
