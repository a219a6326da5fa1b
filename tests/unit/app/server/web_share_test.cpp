/*
 * Drives a live server over HTTP through a browser's view of a share: the page, its texts, the
 * prepare request with its PIN or consent step, and the downloads. SetUp only builds the share as
 * test data; a test may change it and then installs it, usually through startSharing, which copies
 * it into the server state. Reads and changes of that state run as coroutines on the loop through
 * onLoop, while requests come from the test thread, or from a second one when an answer has to
 * stay pending. A successful prepare yields the session id that the download URLs then quote.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/server/controller/web_texts.h"
#include "app/provider/network/server/embedded_assets.h"
#include "platform/json/mapper.h"
#include "server_fixture.h"

namespace zt::app::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrepare = "/api/zentrove/v2/prepare-download";
constexpr std::string_view kDownload = "/api/zentrove/v2/download";
constexpr std::string_view kPin = "4711";

// The fixed seed gives the same bytes on every run. Only whole groups of 8 are filled, so a
// remainder stays zero: of 3 * 1024 * 1024 + 17 = 3145745 bytes the last one is '\0'.
std::string randomShareBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// The query is appended as it stands, without escaping, and the "?" appears only when there is
// one: "pin=4711" gives "/api/zentrove/v2/prepare-download?pin=4711".
std::string prepare(std::string_view query = "") {
  return std::string(kPrepare) + (query.empty() ? "" : "?") + std::string(query);
}

std::string download(std::string_view sessionId, std::string_view fileId) {
  return std::string(kDownload) + "?sessionId=" + std::string(sessionId) +
         "&fileId=" + std::string(fileId);
}

// A running server whose state holds a share of one file on disk (3 MiB, more than one piece
// of the download loop) and one held in memory.
class WebShareTest : public ServerFixture {
 protected:
  void SetUp() override {
    // The base comes first because the shared file is created under its root folder.
    ServerFixture::SetUp();
    // The extra 17 bytes make the length odd, so a loop that reads in even-sized pieces must end
    // on a short one.
    diskBytes = randomShareBytes(3 * 1024 * 1024 + 17, 7);
    const fs::path path = root / "shared.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // server can read it.
    std::ofstream(path, std::ios::binary) << diskBytes;
    // The announced name differs from the name on disk and holds a slash and a space, which lets
    // the download test check how the name is made fit for a header.
    share.files.insert_or_assign(
        "disk", WebSendFile{.file = {.id = "disk",
                                     .fileName = "photos/shared one.bin",
                                     .size = static_cast<std::int64_t>(diskBytes.size())},
                            .path = path.string()});
    share.files.insert_or_assign(
        "memory", WebSendFile{.file = {.id = "memory",
                                       .fileName = "note.txt",
                                       .size = 5,
                                       .fileType = common::FileType::text},
                              .bytes = std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}});
  }
  void TearDown() override {
    // LocaleSettings is one instance for the whole process, so a language left over from one test
    // would reach the next.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ServerFixture::TearDown();
  }

  // The share is copied when this runs; changes to the member have to be made before the call, and
  // later ones don't reach the server.
  void startSharing() {
    ASSERT_TRUE(start());
    onLoop([this] { return installShare(share); });
  }
  // The share is taken by value so that it lives in the coroutine's frame. The updater copies the
  // current state and replaces only webSendState, leaving the rest of the server state as it was.
  asio::awaitable<void> installShare(WebSendState next) {
    service->utils().setState([&](const ServerState& current) {
      ServerState state = current;
      state.webSendState = next;
      return state;
    });
    co_return;
  }
  // Returns a copy, so the test thread never holds a pointer into state that belongs to the loop.
  // No server state, no share and an unknown id all give nullopt.
  asio::awaitable<std::optional<WebSendSession>> readSession(std::string id) {
    const ServerState* now = service->utils().getStateOrNull();
    if (!now || !now->webSendState) co_return std::nullopt;
    const auto found = now->webSendState->sessions.find(id);
    if (found == now->webSendState->sessions.end()) co_return std::nullopt;
    co_return found->second;
  }
  // The default id is the loopback address, because the test client connects from there and the
  // server answers with that address as the session id.
  std::optional<WebSendSession> session(const std::string& id = "127.0.0.1") {
    return onLoop([this, id] { return readSession(id); });
  }
  // Needs a share with a session of this id whose responseHandler is set, as none of these is
  // checked; waitForPendingSession has to come first.
  asio::awaitable<void> decideOnLoop(std::string id, bool accepted) {
    const ServerState* now = service->utils().getStateOrNull();
    now->webSendState->sessions.find(id)->second.responseHandler->send(accepted);
    co_return;
  }
  // The session alone is not enough to wait for: responseHandler is the channel that the decision
  // goes into, so it must be there too.
  void waitForPendingSession() {
    EXPECT_TRUE(eventually([this] {
      const auto pending = session();
      return pending && pending->responseHandler;
    })) << "no session waits for a decision";
  }
  // Sends the decision into the waiting session's channel.
  void decide(bool accepted) {
    onLoop([this, accepted] { return decideOnLoop("127.0.0.1", accepted); });
  }

  std::string diskBytes;
  // By default a browser is let in by the PIN alone; a test that wants the consent question
  // changes both fields before sharing starts.
  WebSendState share{.autoAccept = true, .pin = std::string(kPin)};
};

TEST_F(WebShareTest, PageRoutesServeTheBuiltInAssetsOnlyWhileSharing) {
  ASSERT_TRUE(start());
  const http::Response refused = call({.path = "/"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, std::string(*embeddedAsset("assets/web/error-403.html")));
  // The script route is refused with the same error page, so nothing of the real page is served
  // before a share exists.
  EXPECT_EQ(call({.path = "/main.js"}).body, refused.body);

  // The share goes into the server that has just refused, which shows that the routes look at the
  // current state for a request and not at the state from the start.
  onLoop([this] { return installShare(share); });
  struct Case {
    std::string path;
    std::string asset;
    std::string contentType;
  };
  for (const auto& c : std::vector<Case>{
           {"/", "assets/web/index.html", "text/html; charset=utf-8"},
           {"/main.js", "assets/web/main.js", "text/javascript; charset=utf-8"},
       }) {
    const http::Response r = call({.path = c.path});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.get("content-type"), c.contentType) << c.path;
    // Fatal on purpose: the next line dereferences the asset.
    ASSERT_TRUE(embeddedAsset(c.asset)) << c.asset;
    EXPECT_EQ(r.body, std::string(*embeddedAsset(c.asset))) << c.path;
  }
  // The page is ours, not a stand-in: it loads the script and has the PIN entry and file list.
  const std::string page = call({.path = "/"}).body;
  for (const char* part : {"<script src=\"/main.js\">", "id=\"pin\"", "id=\"file-rows\""}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(WebTextsTest, AreTheWebSectionOfTheGivenTable) {
  // Every language but English is still untranslated, so a table with its own texts shows
  // that nothing is fixed in English; the link of "waiting" is followed.
  const Translations german(AppLocale::de, {{"sendPage.waiting", "Warte auf Antwort …"},
                                            {"web.enterPin", "PIN eingeben"},
                                            {"web.invalidPin", "Falsche PIN"},
                                            {"web.tooManyAttempts", "Zu viele Versuche"},
                                            {"web.rejected", "Abgelehnt"},
                                            {"web.files", "Dateien"},
                                            {"web.fileName", "Dateiname"},
                                            {"web.size", "Größe"}});
  // The whole object is compared, so an extra or a missing key fails as well as a wrong text.
  EXPECT_EQ(webTexts(german), json::parseJson(R"({"waiting": "Warte auf Antwort …",
      "enterPin": "PIN eingeben", "invalidPin": "Falsche PIN",
      "tooManyAttempts": "Zu viele Versuche", "rejected": "Abgelehnt", "files": "Dateien",
      "fileName": "Dateiname", "size": "Größe"})"));
  EXPECT_EQ(webTexts(Translations(AppLocale::en))["waiting"], "Waiting for response…");
}

TEST_F(WebShareTest, TextsAreThoseOfTheLanguageInUse) {
  startSharing();
  for (AppLocale locale : {AppLocale::de, AppLocale::en}) {
    // The language changes while the same server runs, so the texts can't be fixed when it starts.
    LocaleSettings::instance().setLocale(locale);
    EXPECT_EQ(callJson({.path = "/i18n.json"}, 200),
              webTexts(LocaleSettings::instance().translations(locale)));
  }
}

// The steps share one server and one address, so their order matters. The right PIN in the third
// step doesn't prevent the lockout: 1111 still gets 401, 2222 then gets 429, and from there even
// 4711 gets 429.
TEST_F(WebShareTest, PinGuardsTheShareAndWrongPinsLockTheBrowserOut) {
  startSharing();
  struct Step {
    std::string query;
    int status;
    std::string message;  // empty: the share description
  };
  const std::vector<Step> steps{
      {"", 401, "Invalid pin."},
      {"pin=0000", 401, "Invalid pin."},
      {"pin=" + std::string(kPin), 200, ""},
      {"pin=1111", 401, "Invalid pin."},
      {"pin=2222", 429, "Too many attempts."},
      {"pin=" + std::string(kPin), 429, "Too many attempts."},
  };
  for (const auto& step : steps) {
    const json::Json answer =
        callJson({.method = "POST", .path = prepare(step.query)}, step.status);
    if (!step.message.empty()) {
      EXPECT_EQ(answer["message"], step.message) << step.query;
      continue;
    }
    EXPECT_EQ(answer["sessionId"], "127.0.0.1");
    EXPECT_EQ(answer["info"]["alias"], "Receiver");
    EXPECT_EQ(answer["info"]["fingerprint"], ownIdentity().certificateHash);
    EXPECT_EQ(answer["info"]["download"], true);
    // Fatal because the lookups below rely on both files being listed.
    ASSERT_EQ(answer["files"].size(), 2u);
    EXPECT_EQ(answer["files"]["disk"]["fileName"], "photos/shared one.bin");
    EXPECT_EQ(answer["files"]["memory"]["size"], 5);
  }
  // An accepted session resumes without the PIN, even while the address is locked out.
  EXPECT_EQ(callJson({.method = "POST", .path = prepare("sessionId=127.0.0.1")}, 200)["sessionId"],
            "127.0.0.1");
}

TEST_F(WebShareTest, DownloadsAreByteIdenticalUnderTheSafeName) {
  startSharing();
  callJson({.method = "POST", .path = prepare("pin=" + std::string(kPin))}, 200);
  const http::Response disk = call({.path = download("127.0.0.1", "disk")});
  EXPECT_EQ(disk.status, 200);
  EXPECT_EQ(disk.headers.get("content-type"), "application/octet-stream");
  // In the header "photos/shared one.bin" turns into "photos-shared%20one.bin": the slash becomes
  // a dash, so no folder is suggested to the browser, and the space is percent-encoded.
  EXPECT_EQ(disk.headers.get("content-disposition"),
            "attachment; filename=\"photos-shared%20one.bin\"");
  EXPECT_EQ(disk.headers.get("content-length"), std::to_string(diskBytes.size()));
  // Compared through EXPECT_TRUE so that a mismatch reports the received size instead of printing
  // 3 MiB of random bytes.
  EXPECT_TRUE(disk.body == diskBytes) << "downloaded " << disk.body.size() << " bytes";

  const http::Response memory = call({.path = download("127.0.0.1", "memory")});
  EXPECT_EQ(memory.status, 200);
  EXPECT_EQ(memory.body, "hello");
  EXPECT_EQ(memory.headers.get("content-disposition"), "attachment; filename=\"note.txt\"");

  struct Refusal {
    std::string path;
    int status;
    std::string message;
  };
  // Each request has one thing wrong and the rest right, so the message shows which check refused
  // it: no file id, an unknown file in a valid session, or a real file under an unknown session.
  for (const auto& c : std::vector<Refusal>{
           {std::string(kDownload) + "?sessionId=127.0.0.1", 400, "Missing fileId."},
           {download("127.0.0.1", "nothing"), 403, "Invalid fileId."},
           {download("10.0.0.9", "disk"), 403, "Invalid sessionId."},
       }) {
    EXPECT_EQ(callJson({.path = c.path}, c.status)["message"], c.message) << c.path;
  }
}

TEST_F(WebShareTest, AWaitingBrowserGetsNothingUntilAccepted) {
  share.autoAccept = false;
  // Without a PIN the prepare request gets straight to the consent question instead of ending in
  // 401.
  share.pin.reset();
  startSharing();
  // The rejection goes first, so the second round also shows that a rejected browser may ask again
  // from the same address.
  for (const bool accepted : {false, true}) {
    // The call blocks until the decision is made, so it needs its own thread. std::launch::async
    // is essential: a deferred call would start only at get(), and no session would ever appear to
    // wait for.
    auto answer = std::async(std::launch::async,
                             [this] { return call({.method = "POST", .path = prepare()}); });
    waitForPendingSession();
    ASSERT_FALSE(HasFatalFailure());
    // A session still waiting for its decision is answered just like an unknown one.
    EXPECT_EQ(callJson({.path = download("127.0.0.1", "memory")}, 403)["message"],
              "Invalid sessionId.");
    // Has to precede get(), which would otherwise wait for an answer that depends on this
    // decision.
    decide(accepted);
    const http::Response r = answer.get();
    if (!accepted) {
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(json::parseJson(r.body)["message"], "File transfer rejected.");
      EXPECT_FALSE(session()) << "a rejected session is removed";
      continue;
    }
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(session());
    // The channel is gone once the decision has been used, while the session itself stays and now
    // opens the downloads.
    EXPECT_FALSE(session()->responseHandler);
    EXPECT_EQ(call({.path = download("127.0.0.1", "memory")}).body, "hello");
  }
}

}  // namespace
}  // namespace zt::app::test
