// The request phase of outgoing sessions against a scripted peer: statuses and error texts for
// each answer, the PIN prompt, the offered files, and the chat and caller reports.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "app/provider/network/send/human_error_message.h"
#include "common/model/peer_limits.h"
#include "common/model/protocol_version.h"
#include "platform/codec/bytes.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "send_rig.h"

namespace zt::app::test {
namespace {

using common::FileStatus;
using common::SessionStatus;
namespace json = platform::json;

CrossFile textMessage(const std::string& text, const std::string& name = "message.txt") {
  CrossFile file;
  file.name = name;
  file.fileType = common::FileType::text;
  file.size = static_cast<std::int64_t>(text.size());
  file.bytes = platform::bytesOf(text);
  return file;
}

CrossFile diskFile(const fs::path& path) {
  CrossFile file;
  file.name = path.filename().string();
  file.size = static_cast<std::int64_t>(fs::file_size(path));
  file.path = path.string();
  return file;
}

std::string answerWithTokens(const std::vector<std::pair<std::string, std::string>>& tokens) {
  json::Json files = json::Json::object();
  for (const auto& [id, token] : tokens) files[id] = token;
  return json::Json{{"sessionId", "remote-1"}, {"files", files}}.dump();
}

struct AnswerCase {
  std::string name;
  std::vector<ScriptedAnswer> answers;
  std::vector<std::optional<std::string>> pins;
  SessionStatus status;
  // The session's error message; "*url*" stands for the prepare-upload URL.
  std::optional<std::string> error;
  bool removed = false;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class PrepareUploadAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PrepareUploadAnswerTest, GivesSessionStatusAndErrorText) {
  const AnswerCase& c = GetParam();
  ScriptedPeer peer(true);
  peer.script(c.answers);
  SenderRig rig;
  rig.ui.scriptPins(c.pins);
  std::vector<TerminalReport> reports;
  std::mutex reportsMutex;
  StartSessionOptions options;
  options.onTerminalStatus = [&](std::string id, SessionStatus status,
                                 std::optional<std::string> error) -> asio::awaitable<void> {
    std::lock_guard lock(reportsMutex);
    reports.push_back({std::move(id), status, std::move(error)});
    co_return;
  };

  const std::string id = rig.send({textMessage("hello")}, peer.device(), options);

  std::optional<std::string> expected = c.error;
  if (expected) {
    const std::string url =
        "https://127.0.0.1:" + std::to_string(peer.port()) + "/api/zentrove/v2/prepare-upload";
    if (auto at = expected->find("*url*"); at != std::string::npos) expected->replace(at, 5, url);
  }
  const auto session = rig.session(id);
  if (c.removed) {
    EXPECT_FALSE(session);
  } else {
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, c.status);
    EXPECT_EQ(session->errorMessage, expected);
    EXPECT_FALSE(session->endTime);
  }
  rig.run([] {});  // lets the detached report run
  std::lock_guard lock(reportsMutex);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, c.status);
  EXPECT_EQ(reports[0].error, expected);
  std::lock_guard hooks(rig.mutex);
  ASSERT_EQ(rig.finalized.size(), 1u);
  EXPECT_EQ(rig.finalized[0].second, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrepareUploadAnswerTest,
    ::testing::Values(
        AnswerCase{"PinThenAccepted",
                   {{401, "{}"}, {204, ""}},
                   {"1234"},
                   SessionStatus::finished,
                   std::nullopt,
                   true},
        AnswerCase{"PinDismissed",
                   {{401, "{}"}},
                   {std::nullopt},
                   SessionStatus::canceledBySender,
                   std::nullopt},
        AnswerCase{
            "Declined", {{403, R"({"message":"no"})"}}, {}, SessionStatus::declined, std::nullopt},
        AnswerCase{"Busy", {{409, "{}"}}, {}, SessionStatus::recipientBusy, std::nullopt},
        AnswerCase{
            "TooManyAttempts", {{429, "{}"}}, {}, SessionStatus::tooManyAttempts, std::nullopt},
        AnswerCase{"ServerErrorWithMessage",
                   {{500, R"({"message":"x"})"}},
                   {},
                   SessionStatus::finishedWithErrors,
                   "[500] x"},
        AnswerCase{"ServerErrorWithNumberMessage",
                   {{500, R"({"message":5})"}},
                   {},
                   SessionStatus::finishedWithErrors,
                   "HTTP status 500 returned by *url*"},
        AnswerCase{"PaymentRequiredWithoutJson",
                   {{402, "nope"}},
                   {},
                   SessionStatus::finishedWithErrors,
                   "HTTP status 402 returned by *url*"},
        AnswerCase{
            "UndecodableAnswer",
            {{200, R"({"files":{}})"}},
            {},
            SessionStatus::finishedWithErrors,
            R"(Failed to read PrepareUploadResponseDto at "sessionId": value is missing or null)"},
        AnswerCase{"NothingToSend", {{204, ""}}, {}, SessionStatus::finished, std::nullopt, true},
        AnswerCase{"NoTokens",
                   {{200, R"({"sessionId":"r","files":{}})"}},
                   {},
                   SessionStatus::finished,
                   std::nullopt,
                   true}),
    [](const auto& info) { return info.param.name; });

TEST(SendNotifierTest, UndecodableAnswerCarriesTheDecodingError) {
  // The exact wording is the mapper's; the session must carry it, not a generic text.
  ScriptedPeer peer(false);
  peer.script({{200, "not json"}});
  SenderRig rig;
  const std::string id = rig.send({textMessage("hi")}, peer.device());
  const auto session = rig.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  ASSERT_TRUE(session->errorMessage);
  EXPECT_FALSE(session->errorMessage->empty());
}

TEST(SendNotifierTest, PinPromptShowsInvalidLineFromSecondPromptAndSendsEnteredPin) {
  ScriptedPeer peer(false);
  peer.script({{401, "{}"}, {401, "{}"}, {204, ""}});
  SenderRig rig;
  rig.ui.scriptPins({"1111", ""});

  const auto started = std::chrono::steady_clock::now();
  rig.send({textMessage("hi")}, peer.device());
  const auto elapsed = std::chrono::steady_clock::now() - started;

  const auto prompts = rig.ui.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_FALSE(prompts[0].invalidPinShown);
  EXPECT_TRUE(prompts[1].invalidPinShown);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));  // 500 ms before each prompt
  const auto calls = peer.requests("/api/zentrove/v2/prepare-upload");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].query.contains("pin"));
  EXPECT_EQ(calls[1].query.at("pin"), "1111");
  EXPECT_EQ(calls[2].query.at("pin"), "");
}

TEST(SendNotifierTest, UnreachableTargetEndsWithErrorsAndTheClientText) {
  common::Device target{.ip = "127.0.0.1", .version = "2.1", .port = 1, .https = false};
  SenderRig rig;
  const std::string id = rig.send({textMessage("hi")}, target);
  const auto session = rig.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  ASSERT_TRUE(session->errorMessage);
  EXPECT_FALSE(session->errorMessage->empty());
}

TEST(SendNotifierTest, OfferCarriesFixedIdsPreviewOnlyForLoneTextAndSenderDescription) {
  ScriptedPeer peer(false);
  peer.script({{204, ""}});
  const fs::path dir = makeTempDir("offer");
  const fs::path picture = writePatternFile(dir / "a.png", 10);
  SenderRig rig;

  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"first"};
  rig.send({textMessage("note"), diskFile(picture)}, peer.device(), options);
  rig.send({textMessage("only me")}, peer.device());

  const auto calls = peer.requests("/api/zentrove/v2/prepare-upload");
  ASSERT_EQ(calls.size(), 2u);
  const json::Json two = json::parseJson(calls[0].body);
  ASSERT_EQ(two["files"].size(), 2u);
  auto it = two["files"].begin();
  EXPECT_EQ(it.key(), "first");
  EXPECT_FALSE(it.value().contains("preview"));
  ++it;
  EXPECT_EQ(it.key().size(), 36u);  // a fresh UUID past the fixed ids
  EXPECT_EQ(two["info"]["alias"], "Sender");
  EXPECT_EQ(two["info"]["fingerprint"], senderIdentity().certificateHash);
  EXPECT_EQ(two["info"]["protocol"], "https");
  EXPECT_EQ(two["info"]["port"], 51516);

  const json::Json one = json::parseJson(calls[1].body);
  EXPECT_EQ(one["files"].begin().value()["preview"], "only me");
  fs::remove_all(dir);
}

TEST(SendNotifierTest, TextLongerThanAReceiverKeepsTravelsAsAFile) {
  ScriptedPeer peer(false);
  peer.script({{200, answerWithTokens({{"t", "tt"}})}, {204, ""}});
  SenderRig rig;
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"t"};
  const std::string atCap(common::kMaxTextPreviewBytes, 'x');

  rig.send({textMessage(atCap + "y")}, peer.device(), options);
  rig.send({textMessage(atCap)}, peer.device());

  const auto calls = peer.requests("/api/zentrove/v2/prepare-upload");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(json::parseJson(calls[0].body)["files"]["t"].contains("preview"));
  const auto uploads = peer.requests("/api/zentrove/v2/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query.at("fileId"), "t");
  EXPECT_EQ(json::parseJson(calls[1].body)["files"].begin().value()["preview"], atCap);
}

TEST(SendNotifierTest, LoneTextThatIsNotUtf8FailsTheStart) {
  ScriptedPeer peer(false);
  SenderRig rig;
  CrossFile bad = textMessage("x");
  bad.bytes = platform::Bytes{0xC3, 0x28};
  EXPECT_THROW(rig.send({bad}, peer.device()), std::invalid_argument);
  EXPECT_TRUE(peer.requests().empty());
}

TEST(SendNotifierTest, LegacyTargetGetsTypeNamesAndItsPlainTokenMapIsUsed) {
  const fs::path dir = makeTempDir("legacy");
  const fs::path file = writePatternFile(dir / "doc.pdf", 4096);
  ScriptedPeer peer(false);
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"f1"};
  peer.script({{200, R"({"f1":"t1"})"}});
  SenderRig rig;

  rig.send({diskFile(file)}, peer.device("1.0"), options);

  const auto offer = json::parseJson(peer.requests("/api/zentrove/v2/prepare-upload")[0].body);
  EXPECT_EQ(offer["files"]["f1"]["fileType"], "other");
  const auto uploads = peer.requests("/api/zentrove/v2/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query, (platform::http::QueryMap{{"fileId", "f1"}, {"token", "t1"}}));
  EXPECT_TRUE(rig.sessions().empty());
  fs::remove_all(dir);
}

TEST(SendNotifierTest, FilesWithoutTokenAreSkippedAndTheSessionFinishes) {
  const fs::path dir = makeTempDir("skipped");
  std::vector<CrossFile> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(diskFile(writePatternFile(dir / ("f" + std::to_string(i)), 1000 + i)));
  }
  ScriptedPeer peer(false);
  // A token for a file the session does not hold is dropped.
  peer.script({{200, answerWithTokens({{"zz", "tz"}, {"b", "tb"}})}});
  SenderRig rig;
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"a", "b", "c"};

  rig.send(files, peer.device(), options);

  const auto uploads = peer.requests("/api/zentrove/v2/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query.at("fileId"), "b");
  EXPECT_EQ(uploads[0].query.at("sessionId"), "remote-1");
  EXPECT_TRUE(rig.sessions().empty());
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.finalized.back().second, SessionStatus::finished);
  EXPECT_EQ(rig.selectionClears, 0);  // a finished upload keeps the selection
  fs::remove_all(dir);
}

// Small files are mostly a wait for the receiver: a session keeps several uploads open on each
// worker, but never more than its bound.
TEST(SendNotifierTest, SessionKeepsABoundedNumberOfUploadsOpenAtOnce) {
  constexpr std::size_t kBound = 16;  // two workers with eight uploads each
  const fs::path dir = makeTempDir("many");
  std::vector<CrossFile> files;
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> tokens;
  for (std::size_t i = 0; i < 40; ++i) {
    files.push_back(diskFile(writePatternFile(dir / ("f" + std::to_string(i)), 512, i)));
    ids.push_back("id" + std::to_string(i));
    tokens.emplace_back(ids.back(), "t" + std::to_string(i));
  }
  ScriptedPeer peer(false);
  peer.script({{200, answerWithTokens(tokens)}});
  peer.holdUploadsUntil(kBound);
  SenderRig rig;
  StartSessionOptions options;
  options.fixedFileIds = ids;

  rig.send(files, peer.device(), options);

  EXPECT_EQ(peer.mostUploadsAtOnce(), kBound);
  EXPECT_EQ(peer.requests("/api/zentrove/v2/upload").size(), files.size());
  EXPECT_TRUE(rig.sessions().empty());  // finished: every file landed
  EXPECT_EQ(rig.pendingCancelTokens(), 0u);
  fs::remove_all(dir);
}

TEST(SendNotifierTest, FinishedEmptySessionClearsSelectionOnlyInSingleMode) {
  ScriptedPeer peer(false);
  peer.script({{204, ""}});
  SenderRig rig;
  rig.send({textMessage("a")}, peer.device());
  {
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.selectionClears, 1);
    rig.sendMode = SendMode::multiple;
  }
  rig.send({textMessage("b")}, peer.device());
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.selectionClears, 1);
}

TEST(SendNotifierTest, FailedUploadEndsWithErrorsAndKeepsTheSession) {
  ScriptedPeer peer(false);
  peer.script({{200, answerWithTokens({{"a", "ta"}})}});
  SenderRig rig;
  CrossFile missing;
  missing.name = "gone.bin";
  missing.size = 10;
  missing.path = "/nonexistent/zentrove/gone.bin";
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"a"};

  const std::string id = rig.send({missing}, peer.device(), options);

  const auto session = rig.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  EXPECT_TRUE(session->endTime);
  EXPECT_EQ(session->files.at("a").status, FileStatus::failed);
  EXPECT_TRUE(session->files.at("a").errorMessage);
  EXPECT_EQ(session->sendingTasks, std::vector<SendingTask>{});
  EXPECT_EQ(rig.pendingCancelTokens(), 0u);
}

TEST(SendNotifierTest, WithoutUploadWorkersAcceptedFilesFailAndTheSessionEndsWithErrors) {
  ScriptedPeer peer(false);
  peer.script({{200, answerWithTokens({{"a", "ta"}, {"b", "tb"}})}});
  SenderRig rig(SenderRig::Options{.uploadWorkers = false});
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"a", "b", "c"};

  const std::string id = rig.send(
      {textMessage("one", "a.txt"), textMessage("two", "b.txt"), textMessage("three", "c.txt")},
      peer.device(), options);

  EXPECT_TRUE(peer.requests("/api/zentrove/v2/upload").empty());
  const auto session = rig.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  EXPECT_TRUE(session->endTime);
  for (const char* accepted : {"a", "b"}) {
    EXPECT_EQ(session->files.at(accepted).status, FileStatus::failed) << accepted;
    EXPECT_EQ(session->files.at(accepted).errorMessage, "No upload worker is running");
  }
  EXPECT_EQ(session->files.at("c").status, FileStatus::skipped);
  std::lock_guard lock(rig.mutex);
  ASSERT_FALSE(rig.finalized.empty());
  EXPECT_EQ(rig.finalized.back().second, SessionStatus::finishedWithErrors);
}

TEST(SendNotifierTest, RetryOfFailedFileFinishesAndRemovesTheSession) {
  const fs::path dir = makeTempDir("retry");
  ScriptedPeer peer(false);
  peer.script({{200, answerWithTokens({{"a", "ta"}})}});
  SenderRig rig;
  CrossFile later;
  later.name = "late.bin";
  later.size = 100;
  later.path = (dir / "late.bin").string();
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"a"};
  const std::string id = rig.send({later}, peer.device(), options);
  ASSERT_EQ(rig.session(id)->status, SessionStatus::finishedWithErrors);

  writePatternFile(dir / "late.bin", 100);
  const SendingFile file = rig.session(id)->files.at("a");
  auto retried = rig.loop.spawn(rig.notifier->sendFile(file, true, 0, id)).get();

  EXPECT_FALSE(retried);  // the retry completed the session
  EXPECT_FALSE(rig.session(id));
  fs::remove_all(dir);
}

TEST(SendNotifierTest, FailedChatRegistrationEndsTheSessionWithErrorsBeforeAnyRequest) {
  ScriptedPeer peer(false);
  SenderRig rig;
  rig.failRegistration = true;
  const std::string id = rig.send({textMessage("a")}, peer.device());
  const auto session = rig.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  EXPECT_EQ(session->errorMessage, "chat store is closed");
  EXPECT_TRUE(peer.requests().empty());
}

TEST(SendNotifierTest, RegisteredSessionNamesItsFilesInOrder) {
  ScriptedPeer peer(false);
  peer.script({{204, ""}});
  SenderRig rig;
  StartSessionOptions options;
  options.fixedFileIds = std::vector<std::string>{"x", "y"};
  std::string started;
  options.onSessionStarted = [&](const std::string& id) { started = id; };
  const std::string id =
      rig.send({textMessage("1", "1.txt"), textMessage("2", "2.txt")}, peer.device(), options);
  EXPECT_EQ(started, id);
  std::lock_guard lock(rig.mutex);
  ASSERT_EQ(rig.registrations.size(), 1u);
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (const auto& [fileId, file] : rig.registrations[0].files) {
    ids.push_back(fileId);
    names.push_back(file.file.fileName);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(names, (std::vector<std::string>{"1.txt", "2.txt"}));
  EXPECT_EQ(rig.registrations[0].sessionId, id);
}

TEST(SendNotifierTest, NotRegisteredInChatIsNeverFinalizedThere) {
  ScriptedPeer peer(false);
  peer.script({{403, ""}});
  SenderRig rig;
  StartSessionOptions options;
  options.registerChatMessages = false;
  rig.send({textMessage("1")}, peer.device(), options);
  std::lock_guard lock(rig.mutex);
  EXPECT_TRUE(rig.registrations.empty());
  EXPECT_TRUE(rig.finalized.empty());
}

TEST(SendNotifierTest, CancelOfUnknownSessionSendsNothing) {
  ScriptedPeer peer(false);
  SenderRig rig;
  rig.run([&] { rig.notifier->cancelSession("nope"); });
  rig.run([&] { rig.notifier->cancelSessionByReceiver("nope"); });
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(rig.sessions().empty());
}

TEST(SendNotifierTest, UserCancelWhileWaitingForAnswerEndsTheStartAndRemovesSession) {
  // A peer that never answers prepare-upload: the session waits until the user cancels.
  platform::EventLoop silentLoop("zt-silent");
  silentLoop.start();
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      silentLoop.context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor->local_endpoint().port();
  auto held = std::make_shared<std::vector<asio::ip::tcp::socket>>();
  std::function<void()> acceptNext = [&] {
    acceptor->async_accept(
        [&, acceptor, held](boost::system::error_code ec, asio::ip::tcp::socket socket) {
          if (ec) return;
          held->push_back(std::move(socket));
          acceptNext();
        });
  };
  silentLoop.post([&] { acceptNext(); });

  SenderRig rig;
  common::Device target{.ip = "127.0.0.1", .version = "2.1", .port = port, .https = false};
  std::string id;
  StartSessionOptions options;
  options.onSessionStarted = [&](const std::string& started) { id = started; };
  auto running = rig.sendAsync({textMessage("a")}, target, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rig.run([&] { rig.notifier->cancelSession(id); });

  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get(), id);
  EXPECT_TRUE(rig.sessions().empty());
  std::lock_guard lock(rig.mutex);
  ASSERT_FALSE(rig.finalized.empty());
  EXPECT_EQ(rig.finalized.back().second, SessionStatus::canceledBySender);
  silentLoop.post([acceptor] { acceptor->close(); });
  silentLoop.shutdown();
}

TEST(HumanErrorMessageTest, BracketsStatusOnlyWithATextMessage) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases{
      {500, R"({"message":"Server is in invalid state"})", "[500] Server is in invalid state"},
      {404, R"({"message":""})", "[404] "},
      {500, "<html>", "HTTP status 500 returned by http://x/"},
      {500, R"({"message":5})", "HTTP status 500 returned by http://x/"},
      {500, R"(["message"])", "HTTP status 500 returned by http://x/"},
  };
  for (const Case& c : cases) {
    const platform::http::HttpStatusError error(c.status, c.body, "http://x/");
    EXPECT_EQ(humanErrorMessage(error), c.expected) << c.body;
  }
  EXPECT_EQ(humanErrorMessage(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  const platform::http::HttpStatusError withPin(401, "", "http://x/p?pin=1234&a=1");
  EXPECT_EQ(humanErrorMessage(withPin), "HTTP status 401 returned by http://x/p?pin=***&a=1");
}

TEST(HumanErrorMessageTest, RedactsPinAndTokenValuesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"POST http://h/u?sessionId=s&fileId=f&token=abc",
       "POST http://h/u?sessionId=s&fileId=f&token=***"},
      {"GET http://h/p?pin=1 failed", "GET http://h/p?pin=*** failed"},
      {"GET http://h/p?spin=1&mytoken=2", "GET http://h/p?spin=1&mytoken=2"},
      {"no url here", "no url here"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(redactSecrets(text), expected) << text;
}

}  // namespace
}  // namespace zt::app::test
