// What a peer can make the receiving server keep: offers and self-descriptions over a cap are
// refused whole, fingerprints are normalised and hostile names are defused on receipt.

#include <gtest/gtest.h>

#include "common/model/peer_limits.h"
#include "platform/json/mapper.h"
#include "server_fixture.h"

namespace zt::app::test {
namespace {

constexpr std::string_view kApi = "/api/zentrove/v2/";

std::string api(std::string_view rest) {
  return std::string(kApi) + std::string(rest);
}

// One fingerprint in two spellings: peers send the lower-case one, and the server is expected to
// hand on the upper-case one.
const std::string kLowerFingerprint(64, 'a');
const std::string kUpperFingerprint(64, 'A');

class PeerInputTest : public ServerFixture {
 protected:
  // An offer of `count` files with ids prefix0, prefix1, ..., written as text: building a JSON
  // object of that many members key by key takes minutes.
  static std::string manyFilesOffer(std::size_t count, const std::string& prefix = "") {
    // A placeholder string marks the spot for the large object. Once dumped it reads "FILES" with
    // its quotes, 7 characters, which the replace below swaps for the finished text. The
    // placeholder must not occur earlier in the body.
    std::string body = editedOffer([](json::Json& b) { b["files"] = "FILES"; });
    std::string files = "{";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = prefix + std::to_string(i);
      if (i > 0) files += ",";
      // With prefix "a" and count 2 this gives entries a0 and a1, whose key, id and file name are
      // equal. Ids go in unescaped, so the prefix must not contain quotes or backslashes.
      files += R"(")" + id + R"(":{"id":")" + id + R"(","fileName":")" + id +
               R"(","size":1,"fileType":"text/plain"})";
    }
    body.replace(body.find(R"("FILES")"), 7, files + "}");
    return body;
  }
  // The offer of one plain file, changed by `edit` before it is sent.
  template <class Edit>
  static std::string editedOffer(Edit edit) {
    // The edit works on the parsed offer by reference, so a case can add, replace or oversize a
    // single field while the rest stays valid.
    json::Json body = json::parseJson(offerBody({{"f", "a.txt", 3}}));
    edit(body);
    return body.dump();
  }
};

TEST_F(PeerInputTest, OfferOverACapIsRefusedAndKeepsNothing) {
  ASSERT_TRUE(start());
  const std::string bigText(common::kMaxTextPreviewBytes + 1, 'x');
  const std::string manyFiles = manyFilesOffer(common::kMaxOfferedFiles + 1);
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string message;
  };
  // Apart from the negative size, which is malformed and gives 400, each case goes past one cap
  // and gives 413, mostly by a single byte or file. The body of blanks is not JSON at all, so its
  // 413 shows that the size is judged before parsing.
  const std::vector<Case> cases{
      {"negative size", offerBody({{"f", "a.txt", -1}}), 400, "Request body malformed"},
      {"body", std::string(common::kMaxPrepareUploadBodyBytes + 1, ' '), 413,
       "Request body exceeds 33554432 bytes"},
      {"file count", manyFiles, 413, "Too many files: at most 100000 per request"},
      {"text preview", offerBody({{"t", "t.txt", 1, "text/plain", bigText}}), 413,
       "Text message exceeds 65536 bytes; send a longer text as a file"},
      {"alias", editedOffer([](json::Json& b) { b["info"]["alias"] = std::string(1025, 'a'); }),
       413, "alias exceeds 1024 bytes"},
      {"device model",
       editedOffer([](json::Json& b) { b["info"]["deviceModel"] = std::string(1025, 'm'); }), 413,
       "deviceModel exceeds 1024 bytes"},
      {"fingerprint",
       editedOffer([](json::Json& b) { b["info"]["fingerprint"] = std::string(257, 'F'); }), 413,
       "fingerprint exceeds 256 bytes"},
      {"file name",
       editedOffer([](json::Json& b) { b["files"]["f"]["fileName"] = std::string(4097, 'n'); }),
       413, "fileName exceeds 4096 bytes"},
      {"file id",
       editedOffer([](json::Json& b) { b["files"]["f"]["id"] = std::string(1025, 'i'); }), 413,
       "file id exceeds 1024 bytes"},
      {"file hash",
       editedOffer([](json::Json& b) { b["files"]["f"]["hash"] = std::string(1025, 'h'); }), 413,
       "hash exceeds 1024 bytes"},
      {"group name", editedOffer([](json::Json& b) {
         b["groupContext"] = {{"groupId", "g"}, {"groupName", std::string(1025, 'g')}};
       }),
       413, "groupName exceeds 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Json answer =
        callJson({.method = "POST", .path = api("prepare-upload"), .body = c.body}, c.status);
    EXPECT_EQ(answer["message"], c.message);
    // Checked after each case, so a session left by one refusal cannot be hidden by a later one.
    const auto s = stateCopy();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->sessions.empty());
  }
  // The refusal has to come before any side effect: the oversized text must not appear as a
  // message, nor a refused file in the history.
  EXPECT_TRUE(textMessages.empty());
  EXPECT_TRUE(history.empty());
}

TEST_F(PeerInputTest, OfferAtEveryCapIsAccepted) {
  ASSERT_TRUE(start());
  const std::string text(common::kMaxTextPreviewBytes, 'x');
  // A text preview is delivered by the offer itself, so the answer is 204 and no upload follows.
  EXPECT_EQ(call({.method = "POST",
                  .path = api("prepare-upload"),
                  .body = offerBody({{"t", "t.txt", 1, "text/plain", text}})})
                .status,
            204);
  ASSERT_EQ(textMessages.size(), 1u);
  EXPECT_EQ(textMessages[0].size(), common::kMaxTextPreviewBytes);

  const std::string body = editedOffer([](json::Json& b) {
    b["info"]["alias"] = std::string(1024, 'a');
    // 200 + 1 + 3,895 makes 4,096 bytes, exactly the cap on the whole offered name, slash
    // included.
    b["files"]["f"]["fileName"] = std::string(200, 'd') + "/" + std::string(3895, 'n');
  });
  const json::Json prepared =
      callJson({.method = "POST", .path = api("prepare-upload"), .body = body}, 200);
  EXPECT_EQ(prepared["files"].size(), 1u);
}

TEST_F(PeerInputTest, OneSenderCannotPileUpOffersPastTheFileCap) {
  ASSERT_TRUE(start());
  // 50,001 files: one such offer fits under the cap of 100,000, two make 100,002 and do not. The
  // tests' different prefixes keep the ids of the offers apart.
  const std::size_t half = common::kMaxOfferedFiles / 2 + 1;
  const json::Json first = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = manyFilesOffer(half, "a")}, 200);
  const json::Json refused = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = manyFilesOffer(half, "b")}, 413);
  EXPECT_EQ(refused["message"], "Too many files waiting from this device: at most 100000");
  // The refused offer leaves the first session in place and adds none of its own.
  EXPECT_EQ(stateCopy()->sessions.size(), 1u);

  // An ended session holds nothing.
  call(
      {.method = "POST", .path = api("cancel?sessionId=" + first["sessionId"].get<std::string>())});
  // The same number of files fits again because the cancel released those of the first session;
  // otherwise this would be refused like the second offer.
  callJson({.method = "POST", .path = api("prepare-upload"), .body = manyFilesOffer(half, "c")},
           200);
}

TEST_F(PeerInputTest, RegisterOverACapIsRefusedAndRegistersNothing) {
  ASSERT_TRUE(start());
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Registering has a much smaller body cap than an offer, 64 KiB. The last case puts its bulk
  // into a field named x, and the message names the body, not the field: the total size counts
  // whatever the fields are.
  const std::vector<Case> cases{
      {R"({"alias":")" + std::string(1025, 'a') + R"(","fingerprint":"F"})", 413,
       "alias exceeds 1024 bytes"},
      {R"({"alias":"a","fingerprint":"F","avatarHash":")" + std::string(257, 'h') + R"("})", 413,
       "avatarHash exceeds 256 bytes"},
      {R"({"alias":"a","fingerprint":"F","x":")" + std::string(64 * 1024, 'x') + R"("})", 413,
       "Request body exceeds 65536 bytes"},
  };
  for (const auto& c : cases) {
    const json::Json answer =
        callJson({.method = "POST", .path = api("register"), .body = c.body}, c.status);
    EXPECT_EQ(answer["message"], c.message);
  }
  EXPECT_TRUE(registered.empty());
}

// Records the fingerprints that reach the delegate, since that is the form the rest of the app
// gets to see, and checks the three ways in: text message, group offer and register.
TEST_F(PeerInputTest, FingerprintsAreNormalisedOnReceipt) {
  struct FingerprintRecorder final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    asio::awaitable<void> addIncomingTextMessage(std::string, std::string, std::string fingerprint,
                                                 std::string) override {
      fingerprints.push_back(std::move(fingerprint));
      co_return;
    }
    asio::awaitable<void> ensureGroupConversation(GroupTransferContext group,
                                                  std::string sender) override {
      // A missing owner is recorded as "-", so losing it fails the comparison instead of
      // shortening the list.
      fingerprints.push_back(group.ownerFingerprint.value_or("-"));
      fingerprints.push_back(std::move(sender));
      co_return;
    }
    std::vector<std::string> fingerprints;
  };
  const auto recorder = std::make_shared<FingerprintRecorder>(*this);
  // Has to be replaced before start(). The test keeps its own shared pointer, so the reference to
  // the recorded list stays valid until the end.
  delegate = recorder;
  std::vector<std::string>& fingerprints = recorder->fingerprints;
  ASSERT_TRUE(start());

  EXPECT_EQ(call({.method = "POST",
                  .path = api("prepare-upload"),
                  .body = offerBody({{"t", "t.txt", 2, "text/plain", std::string("hi")}},
                                    kLowerFingerprint)})
                .status,
            204);
  EXPECT_EQ(fingerprints, std::vector<std::string>{kUpperFingerprint});

  fingerprints.clear();
  const std::string groupOffer = editedOffer([](json::Json& b) {
    b["info"]["fingerprint"] = kLowerFingerprint;
    b["groupContext"] = {
        {"groupId", "g"}, {"groupName", "G"}, {"ownerFingerprint", kLowerFingerprint}};
  });
  callJson({.method = "POST", .path = api("prepare-upload"), .body = groupOffer}, 200);
  // The first entry is the group's owner and the second the sender; both were sent in lower case.
  EXPECT_EQ(fingerprints, (std::vector<std::string>{kUpperFingerprint, kUpperFingerprint}));

  const std::string registerBody =
      R"({"alias":"Peer","fingerprint":")" + kLowerFingerprint + R"("})";
  callJson({.method = "POST", .path = api("register"), .body = registerBody}, 200);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].fingerprint, kUpperFingerprint);

  // This device's own fingerprint in lower case is still this device.
  std::string ownLower = ownIdentity().certificateHash;
  // The cast to unsigned char is required: tolower is undefined for negative values, which a plain
  // char can have.
  for (char& c : ownLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A device that registers with our own fingerprint is ourselves and gets 412. Comparing without
  // normalising first would take the lower-case spelling for a stranger.
  callJson({.method = "POST",
            .path = api("register"),
            .body = R"({"alias":"Me","fingerprint":")" + ownLower + R"("})"},
           412);
}

TEST_F(PeerInputTest, BidiControlsInOfferedNamesAreReplaced) {
  ASSERT_TRUE(start());
  // U+202E turns the display direction around, so the first name would show as exe.png while being
  // a program. Each such control becomes an underscore, and the slash in the second name still
  // separates folder and file.
  const json::Json prepared =
      callJson({.method = "POST",
                .path = api("prepare-upload"),
                .body = offerBody({{"f", "\u202Egnp.exe", 2}, {"g", "dir\u2066/x\u200F.txt", 2}})},
               200);
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  const auto& files = s->sessions.at(prepared["sessionId"].get<std::string>()).files;
  // The name each file is saved under.
  const auto savedName = [&files](const std::string& id) {
    // A desired name, when set, takes precedence over the offered one, so the check follows the
    // name used for saving.
    return files.at(id).desiredName.value_or(files.at(id).file.fileName);
  };
  EXPECT_EQ(savedName("f"), "_gnp.exe");
  EXPECT_EQ(savedName("g"), "dir_/x_.txt");
  const http::Response r =
      call({.method = "POST",
            .path = uploadPath(prepared["sessionId"], "f", prepared["files"]["f"]),
            .body = std::string("ok")});
  EXPECT_EQ(r.status, 200) << r.body;
  // Confirms on disk that the replaced name is the one written, not just the one shown in the
  // state.
  EXPECT_TRUE(fs::exists(dest / "_gnp.exe"));
}

TEST_F(PeerInputTest, AnOfferForAGroupThisDeviceWillNotKeepIsRefusedWhole) {
  struct FullGroups final : RecordingServerDelegate {
    using RecordingServerDelegate::RecordingServerDelegate;
    asio::awaitable<void> ensureGroupConversation(GroupTransferContext, std::string) override {
      // Thrown when the server asks to keep the group. The message must reach the peer unchanged,
      // with status 413.
      throw common::PeerInputError("Too many groups on this device: at most 128", true);
      // Never reached, but it makes the function a coroutine, so the exception comes out where the
      // result is awaited rather than at the call.
      co_return;
    }
  };
  delegate = std::make_shared<FullGroups>(*this);
  ASSERT_TRUE(start());
  const std::string groupOffer = editedOffer([](json::Json& b) {
    b["groupContext"] = {{"groupId", "g"}, {"groupName", "G"}};
  });
  const json::Json answer =
      callJson({.method = "POST", .path = api("prepare-upload"), .body = groupOffer}, 413);
  EXPECT_EQ(answer["message"], "Too many groups on this device: at most 128");
  const auto s = stateCopy();
  ASSERT_TRUE(s);
  // The group is refused after the offer itself was found valid, so this shows that no session for
  // its files stays behind.
  EXPECT_TRUE(s->sessions.empty());
  EXPECT_TRUE(textMessages.empty());
}

}  // namespace
}  // namespace zt::app::test
