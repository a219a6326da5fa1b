/*
 * Runs the receiving server on a real port and checks what a peer sees as well as what is left on
 * disk, in the history, in the log and in the server's state. The usual path is an offer sent to
 * prepare-upload, whose answer holds a session id and a token per file id; the upload of a file
 * must name all three. A session leaves the table once its files are done, or when it is cancelled
 * or stays idle too long. Tests that need another reaction from the application put their own
 * delegate in place before they start the server. Raw sockets are used where a request has to be
 * broken or slow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "platform/prefs/preferences.h"
#include "server_fixture.h"

namespace zt::app::test {
namespace {

using namespace std::chrono_literals;
namespace tcp = boost::asio::ip;

constexpr std::string_view kApi = "/api/zentrove/v2/";

std::string api(std::string_view rest) {
  return std::string(kApi) + std::string(rest);
}

// The same seed gives the same bytes on every run. Whole blocks of 8 are filled, so a remainder
// stays zero: with a size of 20, bytes 0 to 15 are random and the last 4 are NUL.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails without an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts regular files at any depth, adding 1 or 0 per entry. The iterator does not follow links
// to directories, so files behind such a link are not counted.
std::size_t filesUnder(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

using ServerTest = ServerFixture;

TEST_F(ServerTest, InfoAnswersOwnDescriptionAndRefusesItself) {
  ASSERT_TRUE(start());
  // An unknown query parameter must not disturb the answer.
  const json::Json info = callJson({.path = api("info?x=1")}, 200);
  EXPECT_EQ(info["alias"], "Receiver");
  EXPECT_EQ(info["fingerprint"], ownIdentity().certificateHash);
  EXPECT_EQ(info["download"], false);
  EXPECT_TRUE(std::string(info["version"]).starts_with("2.1"));

  const json::Json self =
      callJson({.path = api("info?fingerprint=" + ownIdentity().certificateHash)}, 412);
  EXPECT_EQ(self["message"], "Self-discovered");

  struct Unrouted {
    std::string method;
    std::string path;
  };
  // A known path with the wrong method is answered like an unknown path, with 404 and plain text.
  // The server does not tell the two apart with a 405.
  for (const auto& c : std::vector<Unrouted>{{"PUT", api("info")},
                                             {"OPTIONS", api("info")},
                                             {"GET", api("register")},
                                             {"GET", "/nothing"}}) {
    const http::Response response = call({.method = c.method, .path = c.path});
    EXPECT_EQ(response.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(response.body, "Not found");
  }
}

TEST_F(ServerTest, HttpsPresentsTheCertificateOfTheAdvertisedFingerprint) {
  ASSERT_TRUE(start(true));
  const json::Json info =
      callJson({.path = api("info"), .expectedFingerprint = ownIdentity().certificateHash}, 200);
  EXPECT_EQ(info["fingerprint"], ownIdentity().certificateHash);
  // The same request with another identity's hash has to fail. Without this the call above would
  // pass even if the client never compared the fingerprint.
  EXPECT_THROW(call({.path = api("info"), .expectedFingerprint = peerIdentity().certificateHash}),
               http::TlsError);
}

TEST_F(ServerTest, RegisterChecksItsBody) {
  ASSERT_TRUE(start());
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::string own = ownIdentity().certificateHash;
  // In order: an array in place of an object, a field of the wrong type, text that is not JSON, a
  // missing fingerprint, and a well-formed body that carries the server's own fingerprint. Only
  // the last gets 412.
  const std::vector<Case> cases{
      {R"([{"alias":"x","fingerprint":"F"}])", 400, "Request body malformed"},
      {R"({"alias":"x","fingerprint":"F","avatarHash":5})", 400, "Request body malformed"},
      {"not json", 400, "Request body malformed"},
      {R"({"alias":"x"})", 400, "Request body malformed"},
      {R"({"alias":"me","fingerprint":")" + own + R"("})", 412, "Self-discovered"},
  };
  for (const auto& c : cases) {
    const json::Json answer =
        callJson({.method = "POST", .path = api("register"), .body = c.body}, c.status);
    EXPECT_EQ(answer["message"], c.message) << c.body;
  }
  // No refused body may have reached the delegate. The count of 1 further down relies on this too.
  EXPECT_TRUE(registered.empty());

  const json::Json ok =
      callJson({.method = "POST",
                .path = api("register"),
                .body = std::string(R"({"alias":"Peer","fingerprint":"PEER","avatarHash":"abc"})")},
               200);
  EXPECT_EQ(ok["alias"], "Receiver");
  EXPECT_FALSE(ok.contains("avatarBase64"));
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].ip, "127.0.0.1");
  EXPECT_EQ(registered[0].port, port);  // no port given: this server's own
  EXPECT_EQ(registered[0].avatarHash, "abc");
}

TEST_F(ServerTest, HttpsClaimedFingerprintMustMatchTheClientCertificate) {
  ASSERT_TRUE(start(true));
  const std::string peer = peerIdentity().certificateHash;
  struct Case {
    const platform::crypto::StoredSecurityContext* certificate;
    int status;
  };
  // No certificate at all, a valid one of another identity, and the one whose hash the body
  // claims. Only the third may speak for that fingerprint, on both routes.
  const std::vector<Case> cases{{nullptr, 403}, {&ownIdentity(), 403}, {&peerIdentity(), 200}};
  for (const auto& c : cases) {
    const std::string registerBody = R"({"alias":"Peer","fingerprint":")" + peer + R"("})";
    EXPECT_EQ(call({.method = "POST",
                    .path = api("register"),
                    .body = registerBody,
                    .clientIdentity = c.certificate})
                  .status,
              c.status);
    EXPECT_EQ(call({.method = "POST",
                    .path = api("prepare-upload"),
                    .body = offerBody({{"f", "a.txt", 1}}, peer),
                    .clientIdentity = c.certificate})
                  .status,
              c.status);
  }
  // Of the three register calls only the matching one was recorded, so a 403 leaves no trace of
  // the peer.
  EXPECT_EQ(registered.size(), 1u);
}

TEST_F(ServerTest, ParallelUploadsLandByteIdenticalAndEndTheSession) {
  ASSERT_TRUE(start());
  // 24 MiB plus 7 bytes is 25165831, which is no multiple of a usual buffer size. The last read is
  // therefore a partial one, where a lost or doubled tail would show.
  constexpr std::size_t kSize = 24 * 1024 * 1024 + 7;
  const std::string first = randomBytes(kSize, 1);
  const std::string second = randomBytes(kSize, 2);
  const json::Json prepared =
      callJson({.method = "POST",
                .path = api("prepare-upload"),
                .body = offerBody({{"a", "one.bin", static_cast<std::int64_t>(kSize)},
                                   {"b", "two.bin", static_cast<std::int64_t>(kSize)}})},
               200);
  const std::string session = prepared["sessionId"];
  const std::string tokenA = prepared["files"]["a"];
  const std::string tokenB = prepared["files"]["b"];

  auto upload = [&](std::string fileId, std::string token, std::string body) {
    // The thread works on copies of the id, the token and the body, because the parameters of
    // upload are gone once it returns. Both requests are under way before the first get() waits.
    return std::async(std::launch::async, [=, this] {
      return call({.method = "POST", .path = uploadPath(session, fileId, token), .body = body});
    });
  };
  auto a = upload("a", tokenA, first);
  auto b = upload("b", tokenB, second);
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  EXPECT_EQ(readFile(dest / "one.bin"), first);
  EXPECT_EQ(readFile(dest / "two.bin"), second);
  ASSERT_EQ(history.size(), 2u);

  // The session goes on a later turn of the loop.
  EXPECT_TRUE(eventually([&] { return stateCopy() && stateCopy()->sessions.empty(); }));
  // The token was valid a moment ago, but with the session gone the answer is 409 and not 403.
  const http::Response again =
      call({.method = "POST", .path = uploadPath(session, "a", tokenA), .body = first});
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("No session"), std::string::npos);

  // A token is all that lets a sender write into an open session, so neither may show up in a log
  // line.
  for (const auto& line : loggedLines()) {
    EXPECT_EQ(line.find(tokenA), std::string::npos) << line;
    EXPECT_EQ(line.find(tokenB), std::string::npos) << line;
  }
}

// The cases run in order against one session and build on each other. File b is never sent, which
// keeps the session open; otherwise the last case would be told "No session" and not "File already
// received".
TEST_F(ServerTest, UploadChecksAreAnsweredInOrder) {
  ASSERT_TRUE(start());
  const json::Json prepared = callJson({.method = "POST",
                                        .path = api("prepare-upload"),
                                        .body = offerBody({{"a", "a.txt", 3}, {"b", "b.txt", 3}})},
                                       200);
  const std::string session = prepared["sessionId"];
  const std::string token = prepared["files"]["a"];
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  // The session is looked at first, then the presence of the parameters, then the token. An
  // unknown file id gets the same answer as a wrong token. After the short body has failed, the
  // same token still works for a second try.
  const std::vector<Case> cases{
      {api("upload?fileId=a&token=" + token), "abc", 409, "No session"},
      {api("upload?sessionId=nope&fileId=a&token=" + token), "abc", 409, "No session"},
      {api("upload?sessionId=" + session + "&fileId=a"), "abc", 400, "Missing parameters"},
      {uploadPath(session, "a", "wrong"), "abc", 403, "Invalid token"},
      {uploadPath(session, "zz", token), "abc", 403, "Invalid token"},
      // A body of another length than offered fails the file and leaves nothing.
      {uploadPath(session, "a", token), "ab", 500,
       "Could not save file. Check receiving device for more information."},
      {uploadPath(session, "a", token), "abc", 200, ""},
      {uploadPath(session, "a", token), "abc", 409, "File already received"},
  };
  for (const auto& c : cases) {
    const http::Response r = call({.method = "POST", .path = c.path, .body = c.body});
    EXPECT_EQ(r.status, c.status) << c.path;
    // An empty message marks a case whose body is not looked at.
    if (!c.message.empty()) {
      EXPECT_EQ(json::parseJson(r.body)["message"], c.message) << c.path;
    }
  }
  // One file for all the attempts: neither the refused uploads nor the short one left anything
  // behind, not even under another name.
  EXPECT_EQ(filesUnder(dest), 1u);
  EXPECT_EQ(readFile(dest / "a.txt"), "abc");
}

// The end-of-upload check reads on from the first open file; a failed file sent again opens
// again, so neither an earlier failure nor a file still open may be passed over.
TEST_F(ServerTest, SessionEndsOnceEveryFileLandedAndAFailureMendedByARetryLeavesNoError) {
  // Keeps the outcome reported at each end of a session, so the test can tell both how a session
  // ended and that it ended once.
  struct SessionEnds final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    void finalizeIncomingTransferSession(ChatMessageDelivery delivery, std::string,
                                         std::optional<std::string>) override {
      ends.push_back(delivery);
    }
    std::vector<ChatMessageDelivery> ends;
  };
  struct Case {
    std::string name;
    bool retryFailed;
    ChatMessageDelivery end;
  };
  // The test holds its own pointer of the concrete type, since delegate knows nothing of the list
  // of ends.
  const auto ends = std::make_shared<SessionEnds>(*this);
  delegate = ends;
  ASSERT_TRUE(start());
  for (const Case& c : {Case{"retried", true, ChatMessageDelivery::received},
                        Case{"left failed", false, ChatMessageDelivery::failed}}) {
    SCOPED_TRACE(c.name);
    ends->ends.clear();
    const json::Json prepared =
        callJson({.method = "POST",
                  .path = api("prepare-upload"),
                  .body = offerBody({{"a", "a.txt", 3}, {"b", "b.txt", 3}, {"c", "c.txt", 3}})},
                 200);
    const std::string session = prepared["sessionId"];
    const auto upload = [&](const std::string& id, const std::string& body) {
      return call({.method = "POST",
                   .path = uploadPath(session, id, prepared["files"][id]),
                   .body = body})
          .status;
    };
    // The order is a, c, perhaps a again, then b. In the first round a lands on its second try and
    // the session ends as received. In the second round a stays failed, and the same last upload
    // ends the session as failed.
    EXPECT_EQ(upload("a", "ab"), 500);  // too short: a fails
    EXPECT_EQ(upload("c", "ccc"), 200);
    if (c.retryFailed) {
      EXPECT_EQ(upload("a", "aaa"), 200);
    }
    EXPECT_TRUE(ends->ends.empty());  // b is still open
    EXPECT_EQ(upload("b", "bbb"), 200);
    // Comparing the whole list also rules out a second end for the same session.
    EXPECT_EQ(ends->ends, std::vector<ChatMessageDelivery>{c.end});
  }
}

TEST_F(ServerTest, ClientCuttingTheBodyHalfWayLeavesNoFile) {
  ASSERT_TRUE(start());
  const json::Json prepared = callJson({.method = "POST",
                                        .path = api("prepare-upload"),
                                        .body = offerBody({{"a", "half.bin", 4'000'000}})},
                                       200);
  const std::string session = prepared["sessionId"];
  {
    // Leaving this block destroys the socket and closes the connection. The server has then been
    // sent 2,000,000 of the 4,000,000 bytes announced in Content-Length.
    boost::asio::io_context io;
    tcp::tcp::socket socket(io);
    socket.connect({tcp::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)});
    const std::string head = "POST " + uploadPath(session, "a", prepared["files"]["a"]) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000000\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head));
    const std::string half(2'000'000, 'x');
    boost::asio::write(socket, boost::asio::buffer(half));
    // Leaves the server time to take in the bytes before the connection closes, so that the cut
    // falls in the middle of a running save.
    std::this_thread::sleep_for(100ms);
  }
  // Its only file failed, so the session ended with errors and went away.
  EXPECT_TRUE(eventually([&] { return logContains("save-failed"); }));
  EXPECT_TRUE(eventually([&] { return stateCopy() && stateCopy()->sessions.empty(); }));
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->sessions.empty());
  // The part already received must be removed, not kept under the final name or a temporary one.
  EXPECT_EQ(filesUnder(dest), 0u);
}

TEST_F(ServerTest, HostileNamesThroughTheApiWriteNothingOutside) {
  fs::create_directories(root / "outside");
  // With this link "link/a.txt" looks like a harmless relative path and still leads out of the
  // destination. A check of the text of the name alone would let it through.
  fs::create_directory_symlink(root / "outside", dest / "link");
  ASSERT_TRUE(start());
  struct Case {
    std::string name;
    int status;
    std::optional<std::string> savedAs;
  };
  // The offer is accepted for every name here; a bad one is refused only when its bytes arrive.
  // The order matters for "report.pdf": each repeat finds the earlier copies and takes the next
  // number. "aux" is a reserved device name on Windows, so its stem is replaced.
  const std::vector<Case> cases{
      {"../a.txt", 500, std::nullopt},
      {"link/a.txt", 500, std::nullopt},
      {(root / "outside" / "abs.txt").string(), 500, std::nullopt},
      {"photos/2024/a.jpg", 200, "photos/2024/a.jpg"},
      {"report.pdf", 200, "report.pdf"},
      {"report.pdf", 200, "report (2).pdf"},
      {"report.pdf", 200, "report (3).pdf"},
      {"aux.txt", 200, "_.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Json prepared = callJson(
        {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"f", c.name, 2}})},
        200);
    const http::Response r =
        call({.method = "POST",
              .path = uploadPath(prepared["sessionId"], "f", prepared["files"]["f"]),
              .body = std::string("ok")});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.savedAs) {
      EXPECT_EQ(readFile(dest / *c.savedAs), "ok");
    }
  }
  // Checks the target of the link itself, as filesUnder would not look behind it.
  EXPECT_TRUE(fs::is_empty(root / "outside"));
}

TEST_F(ServerTest, LoneTextMessageAnswers204WithoutSession) {
  ASSERT_TRUE(start());
  const http::Response r =
      call({.method = "POST",
            .path = api("prepare-upload"),
            .body = offerBody({{"t", "t.txt", 5, "text/plain", std::string("héllo")}})});
  EXPECT_EQ(r.status, 204);
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->sessions.empty());
  ASSERT_EQ(textMessages, std::vector<std::string>{"héllo"});
  ASSERT_EQ(history.size(), 1u);
  // The offer says 5, but the size is taken from the text: "é" is two bytes in UTF-8, which makes
  // 1 + 2 + 1 + 1 + 1 = 6.
  EXPECT_EQ(history[0].fileSize, 6);  // UTF-8 bytes
  EXPECT_TRUE(history[0].isMessage);

  // Without a preview a text file is a transfer like any other.
  const json::Json prepared = callJson({.method = "POST",
                                        .path = api("prepare-upload"),
                                        .body = offerBody({{"t", "t.txt", 5, "text/plain"}})},
                                       200);
  EXPECT_EQ(prepared["files"].size(), 1u);
}

TEST_F(ServerTest, FailedHistoryWriteNeitherFailsASavedFileNorDropsAText) {
  // Fails each history write as a full disk would, and records how the transfer itself was
  // reported.
  struct FullSettingsFolder final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    asio::awaitable<void> addHistoryEntry(ReceivedHistoryEntry) override {
      throw std::system_error(ENOSPC, std::generic_category(), "Cannot write the settings");
      // The co_return is never reached, but it makes the function a coroutine. The exception is
      // thus thrown when the server awaits the call, not while the call is made.
      co_return;
    }
    asio::awaitable<void> finalizeIncomingFileTransfer(IncomingFileMessage m) override {
      deliveries.push_back(m.delivery);
      co_return;
    }
    std::vector<ChatMessageDelivery> deliveries;
  };
  const auto full = std::make_shared<FullSettingsFolder>(*this);
  delegate = full;
  ASSERT_TRUE(start());
  const json::Json prepared = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "a.txt", 3}})},
      200);
  const http::Response r =
      call({.method = "POST",
            .path = uploadPath(prepared["sessionId"], "a", prepared["files"]["a"]),
            .body = std::string("abc")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(readFile(dest / "a.txt"), "abc");
  // The file is on disk, so the transfer counts as received, once, although its history entry is
  // lost.
  EXPECT_EQ(full->deliveries, std::vector<ChatMessageDelivery>{ChatMessageDelivery::received});

  const http::Response text =
      call({.method = "POST",
            .path = api("prepare-upload"),
            .body = offerBody({{"t", "t.txt", 2, "text/plain", std::string("hi")}})});
  EXPECT_EQ(text.status, 204);
  // The text still reached the chat, which is what allows the 204.
  EXPECT_EQ(textMessages, std::vector<std::string>{"hi"});
}

TEST_F(ServerTest, UnreadableFavouritesDoNotRefuseATransfer) {
  struct UnreadableFavourites final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    // A plain function, so the exception leaves the call itself. The favourite's alias is not
    // needed to accept the offer, and the sender still gets a token.
    std::optional<std::string> favoriteAlias(const std::string&) override {
      throw platform::prefs::PreferenceTypeError("The setting zt_favorites holds a number");
    }
  };
  delegate = std::make_shared<UnreadableFavourites>(*this);
  ASSERT_TRUE(start());
  const json::Json prepared = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "a.txt", 3}})},
      200);
  EXPECT_EQ(prepared["files"].size(), 1u);
}

TEST_F(ServerTest, TextTheChatCannotStoreIsAnsweredAsAnError) {
  // Here the chat itself cannot take the text. Unlike a lost history entry this loses the message,
  // so the sender has to be told.
  struct FullChat final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    asio::awaitable<void> addIncomingTextMessage(std::string, std::string, std::string,
                                                 std::string) override {
      throw std::length_error("Chat data larger than 268435456 bytes cannot be stored.");
      co_return;
    }
  };
  delegate = std::make_shared<FullChat>(*this);
  ASSERT_TRUE(start());
  const http::Response r =
      call({.method = "POST",
            .path = api("prepare-upload"),
            .body = offerBody({{"t", "t.txt", 2, "text/plain", std::string("hi")}})});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parseJson(r.body)["message"],
            "Could not save file. Check receiving device for more information.");
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->sessions.empty());
}

TEST_F(ServerTest, PrepareUploadRefusesMalformedOffers) {
  ASSERT_TRUE(start());
  // Starts from a valid offer and spoils only the type of groupId, so nothing but the group
  // context can be the reason for the refusal.
  json::Json badGroup = json::parseJson(offerBody({{"f", "a.txt", 1}}));
  badGroup["groupContext"] = {{"groupId", 5}, {"groupName", "G"}};
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"[]", 400, "Request body malformed"},
      {R"({"info":{"alias":"x"}})", 400, "Request body malformed"},
      {badGroup.dump(), 400, "Request body malformed"},
      {offerBody({}), 400, "Request must contain at least one file"},
  };
  for (const auto& c : cases) {
    const json::Json answer =
        callJson({.method = "POST", .path = api("prepare-upload"), .body = c.body}, c.status);
    EXPECT_EQ(answer["message"], c.message) << c.body;
  }

  // A chunked body whose framing breaks is as malformed as bad JSON, not a server failure,
  // on this route and on those that leave the reading error to the dispatcher.
  for (const char* route : {"prepare-upload", "register"}) {
    boost::asio::io_context io;
    tcp::tcp::socket socket(io);
    socket.connect({tcp::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)});
    // The first chunk is valid and holds the two bytes "{}". The line that should give the next
    // size in hex is not a number, so the error arises only after part of the body has been read.
    const std::string request = "POST " + api(route) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                "\r\n2\r\n{}\r\nnot-a-size\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    char buffer[4096];
    // Reads until the server closes the connection, which sets error and ends the loop. On that
    // last read n is 0, so nothing is appended. The loop needs the server to close after such a
    // request.
    while (!error) {
      const std::size_t n = socket.read_some(boost::asio::buffer(buffer), error);
      answer.append(buffer, n);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << route << ": " << answer;
    EXPECT_NE(answer.find(R"({"message":"Request body malformed"})"), std::string::npos)
        << route << ": " << answer;
  }
}

// An offer trickled a byte at a time outlives the deadline for a body read whole: the body
// could not be read, which the sender is told as a malformed body, not a server failure.
TEST_F(ServerTest, OfferBodyPastItsDeadlineIsAnsweredAsMalformed) {
  ASSERT_TRUE(start(false, 0, {.requestDeadline = 300ms}));
  boost::asio::io_context io;
  tcp::tcp::socket socket(io);
  socket.connect({tcp::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)});
  const std::string head = "POST " + api("prepare-upload") +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  boost::system::error_code error;
  // Twenty bytes at 50 ms each take about a second, well past the deadline of 300 ms, and are half
  // of the 40 announced. The body can never complete, so only the deadline can end the wait. A
  // failed write means the connection has gone and stops the loop early.
  for (int i = 0; i < 20 && !error; ++i) {
    std::this_thread::sleep_for(50ms);
    boost::asio::write(socket, boost::asio::buffer("{", 1), error);
  }
  std::string answer;
  char buffer[4096];
  // A write may have failed because the server had already answered and closed. Without the reset
  // the loop below would not run and the answer would never be read.
  error = {};
  while (!error) {
    const std::size_t n = socket.read_some(boost::asio::buffer(buffer), error);
    answer.append(buffer, n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_NE(answer.find(R"({"message":"Request body malformed"})"), std::string::npos) << answer;
}

TEST_F(ServerTest, SessionWithoutUploadActivityEndsWithItsFilesFailed) {
  // Checked every 30 ms, the session has to go soon after 150 ms without an upload. This test runs
  // on real time.
  ASSERT_TRUE(start(false, 0, {.sessionIdleTimeout = 150ms, .idleCheckInterval = 30ms}));
  const json::Json prepared = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "a.txt", 3}})},
      200);
  EXPECT_TRUE(eventually([&] { return stateCopy() && stateCopy()->sessions.empty(); }));
  EXPECT_TRUE(logContains("timed out"));
  EXPECT_EQ(call({.method = "POST",
                  .path = uploadPath(prepared["sessionId"], "a", prepared["files"]["a"]),
                  .body = std::string("abc")})
                .status,
            409);
}

// Steady time that moves only when the test says so.
struct FakeClock {
  // Shared by all copies of the clock and by the functions made from them, so advancing one moves
  // them all. It is atomic because the test and the server's loop use it from different threads.
  std::shared_ptr<std::atomic<std::int64_t>> offsetMs =
      std::make_shared<std::atomic<std::int64_t>>(0);
  ReceiveOptions::Clock clock() const {
    // The base is fixed once per call and never moves, so time stands still between calls to
    // advance. Functions from two calls share the offset but start from different bases.
    const auto base = std::chrono::steady_clock::now();
    return [base, offset = offsetMs] { return base + std::chrono::milliseconds(offset->load()); };
  }
  void advance(std::chrono::milliseconds by) const { *offsetMs += by.count(); }
};

TEST_F(ServerTest, OfferRegisteredSlowerThanTheIdleLimitStillTakesUploads) {
  const FakeClock time;
  // Registering the offer in the chat takes ten minutes on the fake clock; the idle checks run
  // meanwhile.
  struct SlowChat final : RecordingServerDelegate {
    SlowChat(ServerRecords& records, FakeClock time)
        : RecordingServerDelegate(records), time(std::move(time)) {}
    asio::awaitable<void> addIncomingFileMessages(IncomingFileOffer offer) override {
      registrations.emplace_back();
      for (const auto& file : offer.files) registrations.back().push_back(file.transferFileId);
      // Ten minutes is twice the idle limit set below. The timer then gives the loop 50 ms of real
      // time, in which the checks, due every 5 ms, see that age while the offer is still being
      // registered.
      time.advance(std::chrono::minutes(10));
      // The timer suspends only this coroutine. A sleep would hold up the loop, and no idle check
      // could run during the pause.
      asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    FakeClock time;
    std::vector<std::vector<std::string>> registrations;  // file ids per call
  };
  const auto slow = std::make_shared<SlowChat>(*this, time);
  delegate = slow;
  ASSERT_TRUE(start(false, 0,
                    {.sessionIdleTimeout = std::chrono::minutes(5),
                     .idleCheckInterval = 5ms,
                     .clock = time.clock()}));
  const json::Json prepared =
      callJson({.method = "POST",
                .path = api("prepare-upload"),
                .body = offerBody({{"a", "a.txt", 3}, {"c", "c.txt", 3}, {"d", "d.txt", 3}})},
               200);
  // The whole offer is registered at once, in offer order.
  EXPECT_EQ(slow->registrations, (std::vector<std::vector<std::string>>{{"a", "c", "d"}}));
  const http::Response upload =
      call({.method = "POST",
            .path = uploadPath(prepared["sessionId"], "a", prepared["files"]["a"]),
            .body = std::string("abc")});
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_FALSE(logContains("timed out"));

  // From the answer on, the idle limit holds.
  const json::Json idle = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"b", "b.txt", 3}})},
      200);
  time.advance(std::chrono::minutes(6));
  EXPECT_TRUE(eventually([&] { return stateCopy()->sessions.empty(); }));
  EXPECT_TRUE(logContains("timed out"));
}

TEST_F(ServerTest, SessionCancelledBySenderLeavesTheTableAtOnceAndLateUploadsAreToldWhy) {
  const FakeClock time;
  // The grace period and the idle check both follow the fake clock, while the 5 ms between checks
  // are real time.
  ASSERT_TRUE(start(false, 0,
                    {.endedSessionGrace = std::chrono::seconds(10),
                     .idleCheckInterval = 5ms,
                     .clock = time.clock()}));
  std::vector<std::pair<std::string, std::string>> cancelled;  // session, token
  for (int i = 0; i < 3; ++i) {
    const json::Json prepared = callJson(
        {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "a.txt", 3}})},
        200);
    cancelled.emplace_back(prepared["sessionId"], prepared["files"]["a"]);
    EXPECT_EQ(
        call({.method = "POST", .path = api("cancel?sessionId=" + cancelled.back().first)}).status,
        200);
  }
  // Sends a body of the offered length with the right token, so the state of the session is all
  // that can make the upload fail.
  auto uploadMessage = [&](const std::pair<std::string, std::string>& session) {
    const http::Response r = call({.method = "POST",
                                   .path = uploadPath(session.first, "a", session.second),
                                   .body = std::string("abc")});
    return json::parseJson(r.body)["message"].get<std::string>();
  };
  // Nothing of them stays in the table; a second cancel is refused.
  EXPECT_TRUE(stateCopy()->sessions.empty());
  EXPECT_EQ(
      call({.method = "POST", .path = api("cancel?sessionId=" + cancelled.front().first)}).status,
      403);
  // Within the grace period a late upload is told the session's state.
  time.advance(std::chrono::seconds(9));
  // Gives the checks several turns at 9 of the 10 seconds, to show that they leave the ended
  // session known until its time is up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(uploadMessage(cancelled[0]), "Recipient is in wrong state");

  // 9 + 2 = 11 seconds is past the grace period. The session is forgotten on a later check, so the
  // answer is polled for.
  time.advance(std::chrono::seconds(2));
  EXPECT_TRUE(eventually([&] { return uploadMessage(cancelled[0]) == "No session"; }));
  EXPECT_TRUE(stateCopy()->sessions.empty());
  EXPECT_FALSE(stateCopy()->activeSessionId);
}

TEST_F(ServerTest, CancelBySenderStopsFurtherUploads) {
  ASSERT_TRUE(start());
  const json::Json prepared = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "a.txt", 3}})},
      200);
  const std::string session = prepared["sessionId"];
  EXPECT_EQ(call({.method = "POST", .path = api("cancel?sessionId=" + session)}).status, 200);
  const http::Response r = call({.method = "POST",
                                 .path = uploadPath(session, "a", prepared["files"]["a"]),
                                 .body = std::string("abc")});
  EXPECT_EQ(r.status, 409);
  // The session was cancelled a moment ago and is still remembered, hence this message and not "No
  // session".
  EXPECT_EQ(json::parseJson(r.body)["message"], "Recipient is in wrong state");
  EXPECT_EQ(call({.method = "POST", .path = api("cancel?sessionId=unknown")}).status, 403);
}

TEST_F(ServerTest, ShowRouteNeedsTheToken) {
  ASSERT_TRUE(start());
  // The token decides before anything else: this request has no body, yet it is refused with 403
  // and not as malformed.
  EXPECT_EQ(call({.method = "POST", .path = api("show?token=wrong")}).status, 403);
  EXPECT_EQ(call({.method = "POST",
                  .path = api("show?token=show-token"),
                  .body = std::string(R"({"args":[]})")})
                .status,
            200);
}

TEST_F(ServerTest, BrowserShareRoutesRefuseWithoutAShare) {
  ASSERT_TRUE(start());
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::optional<std::string> message;
  };
  // The page and its script are checked by status alone. For a download a missing session id is
  // reported before an unknown one, as 400 and 403.
  const std::vector<Case> cases{
      {"GET", "/", 403, std::nullopt},
      {"GET", "/main.js", 403, std::nullopt},
      {"GET", "/i18n.json", 403, "Web send not initialized."},
      {"POST", api("prepare-download"), 403, "Web send not initialized."},
      {"GET", api("download"), 400, "Missing sessionId."},
      {"GET", api("download?sessionId=x"), 403, "Invalid sessionId."},
  };
  for (const auto& c : cases) {
    const http::Response r = call({.method = c.method, .path = c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.message) {
      EXPECT_EQ(json::parseJson(r.body)["message"], *c.message) << c.path;
    }
  }
}

TEST_F(ServerTest, HeldPreferredPortFallsBackInsideTheOwnRangeOnly) {
  boost::asio::io_context io;
  tcp::tcp::acceptor held(io);
  int heldPort = 0;
  // The first port the test can bind itself is held. 51531, the last port the server may use, is
  // left out of the search, so a higher one always remains in the range to fall back to.
  for (int p = 51516; p <= 51530 && !heldPort; ++p) {
    boost::system::error_code error;
    held.open(tcp::tcp::v4());
    held.bind({tcp::address_v4::any(), static_cast<std::uint16_t>(p)}, error);
    if (!error) {
      held.listen();
      heldPort = p;
    } else {
      // open fails on an acceptor that is already open, so it has to be closed before the next
      // port is tried.
      held.close();
    }
  }
  if (!heldPort) GTEST_SKIP() << "no port of the own range is free here";
  const auto state = start(false, heldPort);
  ASSERT_TRUE(state);
  EXPECT_NE(state->port, heldPort);
  EXPECT_GE(state->port, 51516);
  EXPECT_LE(state->port, 51531);
  EXPECT_TRUE(logContains("Preferred port " + std::to_string(heldPort) +
                          " occupied. Bound Zentrove server to fallback port " +
                          std::to_string(state->port) + "."));
}

TEST_F(ServerTest, HeldPortOutsideTheRangeFailsWithTheSocketError) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. This constructor opens, binds and listens at once,
  // so the port is taken before its number is read.
  tcp::tcp::acceptor held(io, {tcp::address_v4::any(), 0});
  const int heldPort = held.local_endpoint().port();
  // Away from the server's own range there is no fallback: the error reaches the caller and no
  // state is left behind.
  EXPECT_THROW(start(false, heldPort), http::SocketError);
  EXPECT_FALSE(stateCopy());
}

TEST_F(ServerTest, SecondStartIsRefusedAndStopClearsTheState) {
  ASSERT_TRUE(start());
  // A second start is no exception: it returns an empty state, logs a line and leaves the first
  // server running.
  EXPECT_FALSE(start());
  EXPECT_TRUE(logContains("Server already running."));
  onLoop([this] { return service->stopServer(); });
  EXPECT_FALSE(stateCopy());
  // The port no longer accepts connections, so the client fails before any status could come back.
  EXPECT_THROW(call({.path = api("info")}), http::ConnectionError);
}

TEST_F(ServerTest, UpdateProfileTrimsAndDropsABlankAvatar) {
  // Counts the announcements, as a changed profile has to be made known to peers exactly once.
  struct Announcing final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    void sendMulticastAnnouncement() override { ++announcements; }
    int announcements = 0;
  };
  const auto announcing = std::make_shared<Announcing>(*this);
  delegate = announcing;
  ASSERT_TRUE(start());
  onLoop([this]() {
    // Outer blanks are cut while the one inside the name stays. The avatar is blank after trimming
    // and counts as none, so its hash is gone as well.
    service->updateProfile("  New Name  ", std::string("   "));
    return readState();
  });
  EXPECT_EQ(announcing->announcements, 1);
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->alias, "New Name");
  EXPECT_FALSE(s->avatarBase64);
  EXPECT_FALSE(s->avatarHash);
  EXPECT_NE(toString(*s).find("avatarBase64: <null>"), std::string::npos);
}

}  // namespace
}  // namespace zt::app::test
