// The browser share in a real headless Chromium: the page opens, a wrong PIN is refused, the
// right one is taken, the browser waits until the owner accepts, and the file it downloads is
// byte-identical. The test process moves into a network namespace of its own first, so neither
// the server nor Chromium can reach anything but loopback.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/server/controller/web_texts.h"
#include "platform/json/mapper.h"
#include "server_fixture.h"

namespace zt::app::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPin = "4711";
constexpr std::size_t kPhotoSize = 5 * 1024 * 1024;

bool hasProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server on loopback sharing a 5 MiB file on disk and a small one in memory behind a PIN,
// with the owner's decision in the test's hands.
class BrowserShareFixture : public ServerFixture {
 protected:
  void SetUp() override {
    if (!hasProgram("chromium") || !hasProgram("chromedriver")) {
      GTEST_SKIP() << "chromium and chromedriver are not installed (scripts/bootstrap does)";
    }
    // Only this thread moves; the server's loop thread and the browser start from it later.
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no network namespace of its own here (" << std::strerror(errno)
                   << "); Chromium is never run outside one";
    }
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    ServerFixture::SetUp();
    _ready = true;
    photo = randomBytes(kPhotoSize, 11);
    std::ofstream(root / "holiday.bin", std::ios::binary) << photo;
    downloads = root / "downloads";
    const char* keep = std::getenv("ZT_WEB_SHARE_SCREENSHOTS");
    screenshots = keep ? fs::path(keep) : root / "screenshots";
    fs::create_directories(downloads);
    fs::create_directories(screenshots);
  }
  void TearDown() override {
    if (_ready) ServerFixture::TearDown();
  }

  void startSharing(bool useHttps) {
    ASSERT_TRUE(start(useHttps));
    WebSendState share{.autoAccept = false, .pin = std::string(kPin)};
    share.files.insert_or_assign(
        "photo", WebSendFile{.file = {.id = "photo",
                                      .fileName = "holiday photo.bin",
                                      .size = static_cast<std::int64_t>(photo.size())},
                             .path = (root / "holiday.bin").string()});
    share.files.insert_or_assign(
        "note", WebSendFile{.file = {.id = "note", .fileName = "notes/todo.txt", .size = 3},
                            .bytes = std::vector<std::uint8_t>{'t', 'o', 'd'}});
    onLoop([this, share] { return installShare(share); });
  }

  struct Run {
    std::string output;
    std::optional<json::Json> report;
    bool decided = false;  // the browser waited and got the owner's decision
  };
  // Runs the browser through a scenario of the driver; the owner decides `accept` once the
  // page shows that it waits.
  Run drive(const std::string& scenario, bool accept) {
    const std::string url =
        std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
    const std::string command = std::string("python3 ") + ZT_CHROMIUM_DRIVER + " --url " + url +
                                " --pin " + kPin + " --wrong-pin 0000 --downloads '" +
                                downloads.string() + "' --screenshots '" + screenshots.string() +
                                "' --scenario " + scenario + " 2>&1";
    Run run;
    FILE* driver = ::popen(command.c_str(), "r");
    if (!driver) {
      ADD_FAILURE() << "cannot start " << command;
      return run;
    }
    char line[65536];
    while (std::fgets(line, sizeof line, driver)) {
      const std::string text(line);
      run.output += text;
      if (text.starts_with("waiting-shown")) {
        run.decided = onLoop([this, accept] { return decideOnLoop(accept); });
      } else if (text.starts_with("report ")) {
        run.report = json::parseJson(text.substr(7));
      }
    }
    const int status = ::pclose(driver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
    if (!run.report) run.report = json::Json::object();
    EXPECT_TRUE(run.decided) << "the browser did not wait for the owner\n" << run.output;
    return run;
  }

  asio::awaitable<void> installShare(WebSendState next) {
    service->utils().setState([&](const ServerState& current) {
      ServerState state = current;
      state.webSendState = next;
      return state;
    });
    co_return;
  }
  // Sends the decision to the browser waiting for one; false when none waits.
  asio::awaitable<bool> decideOnLoop(bool accept) {
    const ServerState* now = service->utils().getStateOrNull();
    if (!now || !now->webSendState) co_return false;
    const auto found = now->webSendState->sessions.find("127.0.0.1");
    if (found == now->webSendState->sessions.end() || !found->second.responseHandler)
      co_return false;
    found->second.responseHandler->send(accept);
    co_return true;
  }
  asio::awaitable<int> wrongPinsOnLoop() {
    const ServerState* now = service->utils().getStateOrNull();
    const auto& attempts = *now->webSendState->pinAttempts;
    const auto found = attempts.find("127.0.0.1");
    co_return found == attempts.end() ? 0 : found->second;
  }
  int wrongPins() {
    return onLoop([this] { return wrongPinsOnLoop(); });
  }

  std::string photo;
  fs::path downloads;
  fs::path screenshots;
  bool _ready = false;
};

// The parameter: HTTPS (the program's default, with its own certificate) or plain HTTP.
class WebShareBrowserTest : public BrowserShareFixture,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(WebShareBrowserTest, OpensTakesThePinAndDownloadsTheFileByteIdentical) {
  startSharing(GetParam());
  const Run run = drive("accepted", true);
  const json::Json& report = *run.report;

  const json::Json texts = webTexts(t());
  EXPECT_EQ(report["pinLabel"], texts["enterPin"]);
  EXPECT_EQ(report["pinError"], texts["invalidPin"]);
  EXPECT_EQ(report["waiting"], texts["waiting"]);
  EXPECT_EQ(report["filesTitle"], texts["files"]);
  EXPECT_EQ(report["nameColumn"], texts["fileName"]);
  EXPECT_EQ(report["sizeColumn"], texts["size"]);
  EXPECT_EQ(report["alias"], "Receiver");
  const json::Json rows = report.value("rows", json::Json::array());
  ASSERT_EQ(rows.size(), 2u) << run.output;
  EXPECT_EQ(rows[0]["name"], "holiday photo.bin");
  EXPECT_EQ(rows[0]["size"], "5 MB");
  EXPECT_EQ(rows[1]["name"], "notes/todo.txt");
  EXPECT_EQ(rows[1]["size"], "3 B");
  EXPECT_EQ(wrongPins(), 1);
  EXPECT_EQ(report["afterReload"], "files") << "a reload resumes the accepted session";

  const std::string saved = report.value("downloaded", "");
  EXPECT_EQ(saved, "holiday photo.bin");
  const std::string got = readFile(downloads / saved);
  EXPECT_EQ(got.size(), photo.size());
  EXPECT_TRUE(got == photo) << "the downloaded file differs from the shared one";
}

INSTANTIATE_TEST_SUITE_P(Protocols, WebShareBrowserTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

using WebShareBrowserRefusalTest = BrowserShareFixture;

TEST_F(WebShareBrowserRefusalTest, ShowsTheOwnersRefusalAndLocksTheEntryAfterThreeWrongPins) {
  startSharing(true);
  const Run run = drive("refused", false);
  const json::Json& report = *run.report;
  const json::Json texts = webTexts(t());
  EXPECT_EQ(report["rejected"], texts["rejected"]) << run.output;
  EXPECT_EQ(report["secondWrong"], texts["invalidPin"]);
  EXPECT_EQ(report["locked"], texts["tooManyAttempts"]);
  EXPECT_EQ(report["entryDisabled"], true);
  EXPECT_EQ(wrongPins(), 3);
  EXPECT_TRUE(fs::is_empty(downloads));
}

}  // namespace
}  // namespace zt::app::test
