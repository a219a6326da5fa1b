/*
 * Runs the chat's transfer, text and system message actions one after another and checks what each
 * leaves behind in the store, in the in-memory state and in the notifications. An outgoing session
 * is registered first and finalised later with a session status and, optionally, a status per
 * file. Incoming files are offered, may each get an outcome, and are then closed by the end of
 * their session, which settles those still sending. A conversation's messages appear in the state
 * once it has been selected, so tests that compare both views select it first. Counters on the
 * store show how many reads and writes an action cost, and are reset after the set-up where that
 * matters.
 */
#include <gtest/gtest.h>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using common::FileStatus;
using common::SessionStatus;
using testing::ChatFixture;
using testing::PrintTo;
using testing::sessionFiles;
using Delivery = ChatMessageDelivery;

// The fingerprint leads to the conversation id "fp:RECEIVER", which the outgoing tests look up.
common::Device receiver() {
  return common::Device{.ip = "127.0.0.1", .fingerprint = "RECEIVER", .alias = "Receiver"};
}

// Carries its content in memory and has no path. Together with the text type this makes
// registering produce a text message instead of a file message. The size counts bytes, not
// characters.
OutgoingChatFile typedText(std::string text) {
  return OutgoingChatFile{.name = "message_1.txt",
                          .fileType = common::FileType::text,
                          .size = static_cast<std::int64_t>(text.size()),
                          .bytes = platform::bytesOf(text)};
}

// The counterpart of typedText: it has a path and no bytes, so it is registered as a file message,
// or as part of a folder if its name contains one.
OutgoingChatFile diskFile(std::string name, std::int64_t size, std::string path) {
  return OutgoingChatFile{.name = std::move(name), .size = size, .path = std::move(path)};
}

// An offer that has not arrived yet. To report an outcome, tests build the same value again with
// the same session and file id, which lead to the stored message, and then set the delivery and
// the path.
IncomingFileMessage incoming(std::string session, std::string fileId, std::string name) {
  return IncomingFileMessage{.alias = "Sender",
                             .peerFingerprint = "SENDER",
                             .peerIp = "127.0.0.2",
                             .fileName = std::move(name),
                             .fileSize = 3,
                             .delivery = Delivery::sending,
                             .transferSessionId = std::move(session),
                             .transferFileId = std::move(fileId)};
}

// Keeps the order of the messages, so comparing the result also catches an outcome that landed on
// the wrong message.
std::vector<Delivery> deliveries(const std::vector<ChatMessage>& messages) {
  std::vector<Delivery> out;
  for (const auto& m : messages) out.push_back(m.delivery);
  return out;
}

using TransferActionsTest = ChatFixture;

// One way for an outgoing session of four files to end, with the result it must give.
struct FinalizeCase {
  std::string name;
  SessionStatus status;
  // Keyed by the file ids t, a, b and c. Left empty, the session's status alone decides all four
  // deliveries.
  std::map<std::string, FileStatus> files;
  std::vector<Delivery> deliveries;  // text, a, b, c
  // True while the status is not an end: the session must then stay in both session maps, so that
  // a later end status can still find its messages.
  bool stillRegistered;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FinalizeCase& c, std::ostream* os) {
  *os << c.name;
}

class FinalizeOutgoingTest : public TransferActionsTest,
                             public ::testing::WithParamInterface<FinalizeCase> {};

TEST_P(FinalizeOutgoingTest, EachMessageTakesItsOwnFilesOutcome) {
  const FinalizeCase& c = GetParam();
  chat.dispatch(RegisterOutgoingSessionAction(
      "s1", receiver(),
      sessionFiles({typedText("hello"), diskFile("a.bin", 1, "/tmp/a.bin"),
                    diskFile("b.bin", 2, "/tmp/b.bin"), diskFile("c.bin", 3, "/tmp/c.bin")},
                   {"t", "a", "b", "c"})));
  // Loads the messages into the state. Without the selection they would exist only in the store,
  // and the comparison with the state below would find an empty list.
  chat.dispatch(SelectConversationAction("fp:RECEIVER"));
  chat.dispatch(FinalizeOutgoingSessionAction("s1", c.status, c.files));

  const ChatState state = chat.state();
  // The store and the open conversation are compared separately, since finalising has to update
  // both.
  EXPECT_EQ(deliveries(chat.stored("fp:RECEIVER")), c.deliveries);
  EXPECT_EQ(deliveries(state.conversations.at("fp:RECEIVER").messages), c.deliveries);
  EXPECT_EQ(state.sessionMessageMap.contains("s1"), c.stillRegistered);
  EXPECT_EQ(state.sessionConversationMap.contains("s1"), c.stillRegistered);

  // A second end status of the same session changes nothing.
  chat.dispatch(FinalizeOutgoingSessionAction("s1", SessionStatus::finished));
  // In the case that is still sending, the second action is the first real end and may change the
  // deliveries, so the comparison holds only for sessions that had already ended.
  if (!c.stillRegistered) {
    EXPECT_EQ(deliveries(chat.stored("fp:RECEIVER")), c.deliveries);
  }
}

// What the send side hands on of a session's records: only the files apart from the session's
// outcome, with the same deliveries as every file's status.
TEST_P(FinalizeOutgoingTest, TheOutcomesApartFromTheSessionsGiveTheSameDeliveries) {
  const FinalizeCase& c = GetParam();
  // The same four files as in the test above, kept in a variable because their statuses are
  // changed after registering, as they would be during a transfer.
  SendingFiles records =
      sessionFiles({typedText("hello"), diskFile("a.bin", 1, "/tmp/a.bin"),
                    diskFile("b.bin", 2, "/tmp/b.bin"), diskFile("c.bin", 3, "/tmp/c.bin")},
                   {"t", "a", "b", "c"});
  chat.dispatch(RegisterOutgoingSessionAction("s1", receiver(), records));
  // Puts the case's statuses over the registered records. Files that the case does not name keep
  // the status they were built with.
  for (const auto& [fileId, status] : c.files) {
    SendingFile file = records.at(fileId);
    file.status = status;
    records.insert_or_assign(fileId, std::move(file));
  }
  const std::map<std::string, FileStatus> apart =
      FinalizeOutgoingSessionAction::outcomesApart(c.status, records);
  // Outcomes that already follow from the session's status may be left out, so the result can be
  // smaller than the input. For a case without file statuses the bound is zero: untouched records
  // must yield no entries at all.
  EXPECT_LE(apart.size(), c.files.size());
  chat.dispatch(FinalizeOutgoingSessionAction("s1", c.status, apart));
  EXPECT_EQ(deliveries(chat.stored("fp:RECEIVER")), c.deliveries);
}

// Each case's name becomes the suffix of its test names, so names must be unique and consist of
// characters that gtest accepts there. Deliveries are listed in the order t, a, b, c, whatever
// order the statuses have.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalizeOutgoingTest,
    ::testing::Values(
        FinalizeCase{"Finished",
                     SessionStatus::finished,
                     {},
                     {Delivery::sent, Delivery::sent, Delivery::sent, Delivery::sent},
                     false},
        FinalizeCase{"Declined",
                     SessionStatus::declined,
                     {},
                     {Delivery::failed, Delivery::failed, Delivery::failed, Delivery::failed},
                     false},
        // The receiver skipped b and the upload of c failed.
        FinalizeCase{"FinishedWithErrorsPerFile",
                     SessionStatus::finishedWithErrors,
                     {{"t", FileStatus::finished},
                      {"a", FileStatus::finished},
                      {"b", FileStatus::skipped},
                      {"c", FileStatus::failed}},
                     {Delivery::sent, Delivery::sent, Delivery::failed, Delivery::failed},
                     false},
        // A 204 or an empty file map: the receiver took the request, no file left the queue.
        FinalizeCase{"FinishedWithEveryFileStillQueued",
                     SessionStatus::finished,
                     {{"t", FileStatus::queue},
                      {"a", FileStatus::queue},
                      {"b", FileStatus::queue},
                      {"c", FileStatus::queue}},
                     {Delivery::sent, Delivery::sent, Delivery::sent, Delivery::sent},
                     false},
        // Files that had not ended take the cancelled session's outcome.
        FinalizeCase{"CancelledByReceiverMidway",
                     SessionStatus::canceledByReceiver,
                     {{"t", FileStatus::finished},
                      {"a", FileStatus::sending},
                      {"b", FileStatus::queue},
                      {"c", FileStatus::failed}},
                     {Delivery::sent, Delivery::failed, Delivery::failed, Delivery::failed},
                     false},
        FinalizeCase{"CancelledWithoutFileStatuses",
                     SessionStatus::canceledBySender,
                     {},
                     {Delivery::failed, Delivery::failed, Delivery::failed, Delivery::failed},
                     false},
        FinalizeCase{"StillSendingChangesNothing",
                     SessionStatus::sending,
                     {},
                     {Delivery::sending, Delivery::sending, Delivery::sending, Delivery::sending},
                     true}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferActionsTest, RegisterWritesTextAndFileMessagesEachWithAFileId) {
  chat.dispatch(RegisterOutgoingSessionAction(
      "s1", receiver(),
      sessionFiles({typedText("hi ✓"), diskFile("a.bin", 1, "/tmp/a.bin"),
                    diskFile("b.bin", 2, "/tmp/b.bin")},
                   {"t", "a", "b"})));
  const std::vector<ChatMessage> messages = chat.stored("fp:RECEIVER");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].kind, ChatMessageKind::text);
  EXPECT_EQ(messages[0].content, "hi ✓");
  // The stored text does not carry the session id, although the session map checked at the end
  // counts it among the session's three messages.
  EXPECT_FALSE(messages[0].transferSessionId);
  EXPECT_EQ(messages[1].transferFileId, "a");
  EXPECT_EQ(messages[2].transferFileId, "b");
  // Messages of one registration get consecutive timestamps, so the third is two after the first
  // and the order of the files survives sorting by time.
  EXPECT_EQ(messages[2].timestamp, messages[0].timestamp + 2);
  for (const auto& m : messages) {
    EXPECT_TRUE(m.outgoing);
    EXPECT_EQ(m.delivery, Delivery::sending);
  }
  const ChatState state = chat.state();
  const ChatConversation& conversation = state.conversations.at("fp:RECEIVER");
  EXPECT_EQ(conversation.messageCount, 1);  // one per session
  // The preview comes from the last file of the session, not from the text that opened it.
  EXPECT_EQ(conversation.lastMessagePreview, "b.bin");
  EXPECT_EQ(conversation.peerIp, "127.0.0.1");
  EXPECT_EQ(state.sessionMessageMap.at("s1").size(), 3u);
}

TEST_F(TransferActionsTest, FilesOfOneFolderBecomeOneFolderMessage) {
  struct Case {
    // File names relative to the sender's choice; the part before the first slash is the candidate
    // folder.
    std::vector<std::string> names;
    // The expected result, empty when the files do not all share one named folder.
    std::optional<FolderTransferMetadata> folder;
  };
  // The first case counts the file in the subfolder too: sizes 1 and 2 give 3, and the path ends
  // at the shared folder, "/x/Photos". The others have two different folders, a file outside the
  // folder, and a leading slash that leaves the folder's name empty.
  for (const Case& c : std::vector<Case>{
           {{"Photos/a.jpg", "Photos/sub/b.jpg"}, FolderTransferMetadata{"Photos", 3, "/x/Photos"}},
           {{"Photos/a.jpg", "Other/b.jpg"}, std::nullopt},
           {{"Photos/a.jpg", "b.jpg"}, std::nullopt},
           {{"/a.jpg"}, std::nullopt},
       }) {
    std::vector<OutgoingChatFile> files;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // Sizes 1, 2 and so on make the sum differ from any single file's size, so a total taken
      // from only one file would be noticed.
      files.push_back(diskFile(c.names[i], static_cast<std::int64_t>(i + 1), "/x/" + c.names[i]));
    }
    EXPECT_EQ(folderTransferFromFiles(files), c.folder) << c.names[0] << " " << c.names.back();
  }

  chat.dispatch(RegisterOutgoingSessionAction(
      "s1", receiver(),
      sessionFiles({diskFile("Photos/a.jpg", 1, "/x/Photos/a.jpg"),
                    diskFile("Photos/sub/b.jpg", 2, "/x/Photos/sub/b.jpg")},
                   {"a", "b"})));
  const std::vector<ChatMessage> messages = chat.stored("fp:RECEIVER");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "Photos");
  EXPECT_EQ(messages[0].fileSize, 3);
  EXPECT_EQ(messages[0].filePath, "/x/Photos");
  EXPECT_EQ(messages[0].transferSessionId, "s1");
  // The message stands for the whole session, so it carries the session's id but no file id. Its
  // outcome therefore comes from the session and not from one file.
  EXPECT_FALSE(messages[0].transferFileId);
}

TEST_F(TransferActionsTest, IncomingTextCountsUnreadOnlyOutsideTheSelection) {
  chat.dispatch(EnsureConversationAction("Open", "OPEN", std::nullopt));
  chat.dispatch(SelectConversationAction("fp:OPEN"));
  // Arrives in the selected conversation, so it must be shown and must not count as unread.
  chat.dispatch(AddIncomingTextMessageAction("Open", "OPEN", std::nullopt, "seen"));
  chat.dispatch(AddIncomingTextMessageAction("Sender", "SENDER", "127.0.0.2", "unseen"));
  chat.dispatch(AddIncomingTextMessageAction("Sender", "SENDER", "127.0.0.2", "again"));

  const ChatState state = chat.state();
  EXPECT_EQ(state.conversations.at("fp:OPEN").unread, 0);
  ASSERT_EQ(state.conversations.at("fp:OPEN").messages.size(), 1u);  // selected: shown at once
  const ChatConversation& other = state.conversations.at("fp:SENDER");
  EXPECT_EQ(other.unread, 2);
  EXPECT_TRUE(other.messages.empty());  // not opened: only stored
  EXPECT_EQ(other.lastMessagePreview, "again");
  ASSERT_EQ(chat.stored("fp:SENDER").size(), 2u);
  EXPECT_EQ(chat.stored("fp:SENDER")[0].delivery, Delivery::received);
  const auto notified = chat.notified();
  // Notifications are not held back for the selected conversation: "seen" is told as well, which
  // makes three.
  ASSERT_EQ(notified.size(), 3u);
  EXPECT_EQ(notified[2].conversationId, "fp:SENDER");
  // A notification carries the unread count as it stands after its own message, here the second
  // unread one.
  EXPECT_EQ(notified[2].unread, 2);
}

TEST_F(TransferActionsTest, IncomingFilesTakeTheirOwnOutcomeThenTheSessions) {
  chat.dispatch(AddIncomingFileMessageAction(incoming("r1", "f1", "one.txt")));
  chat.dispatch(AddIncomingFileMessageAction(incoming("r1", "f2", "two.txt")));
  chat.dispatch(AddIncomingFileMessageAction(incoming("r1", "f3", "three.txt")));
  // Repeats the ids of the first offer, so the outcome must change that message and leave the
  // conversation at three messages.
  IncomingFileMessage saved = incoming("r1", "f1", "one.txt");
  saved.delivery = Delivery::received;
  saved.filePath = "/dest/one.txt";
  chat.dispatch(FinalizeIncomingFileTransferAction(saved));
  IncomingFileMessage lost = incoming("r1", "f2", "two.txt");
  lost.delivery = Delivery::failed;
  chat.dispatch(FinalizeIncomingFileTransferAction(lost));
  // f3 never arrived; the session ends with errors.
  chat.dispatch(FinalizeIncomingTransferSessionAction(Delivery::failed, "r1"));

  const std::vector<ChatMessage> messages = chat.stored("fp:SENDER");
  // The session's failure reaches only f3, which was still sending. If it overwrote outcomes
  // already given, f1 would turn from received to failed.
  EXPECT_EQ(deliveries(messages),
            (std::vector<Delivery>{Delivery::received, Delivery::failed, Delivery::failed}));
  EXPECT_EQ(messages[0].filePath, "/dest/one.txt");
  EXPECT_EQ(chat.conversation("fp:SENDER").messageCount, 3);  // finalising adds no summary
}

TEST_F(TransferActionsTest, OfferOfManyFilesIsRegisteredInOneStoreWrite) {
  std::vector<IncomingFileMessage> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(incoming("r1", "f" + std::to_string(i), std::to_string(i) + ".bin"));
  }
  // The whole list goes into one action. One action per file would cost an append and a summary
  // write for each of the 300.
  chat.dispatch(AddIncomingFileMessageAction(files));
  EXPECT_EQ(chat.counting->appends, 1);
  EXPECT_EQ(chat.counting->archiveWrites, 2);  // the new conversation's, then the summary's

  const std::vector<ChatMessage> stored = chat.stored("fp:SENDER");
  ASSERT_EQ(stored.size(), 300u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].transferFileId, "f" + std::to_string(i));
    EXPECT_EQ(stored[i].delivery, Delivery::sending);
    // Messages of one offer need strictly rising timestamps, as equal ones would leave their order
    // open. The first message has no predecessor to compare with.
    if (i > 0) {
      EXPECT_GT(stored[i].timestamp, stored[i - 1].timestamp);
    }
  }
  // Counted as 300 incoming messages, told once.
  const ChatConversation conversation = chat.conversation("fp:SENDER");
  EXPECT_EQ(conversation.messageCount, 300);
  EXPECT_EQ(conversation.unread, 300);
  EXPECT_EQ(conversation.lastMessagePreview, "299.bin");
  // One notification stands for the entire offer and carries its last file, f299.
  ASSERT_EQ(chat.notified().size(), 1u);
  EXPECT_EQ(chat.notified()[0].message.transferFileId, "f299");

  IncomingFileMessage saved = incoming("r1", "f150", "150.bin");
  saved.delivery = Delivery::received;
  saved.filePath = "/dest/150.bin";
  chat.dispatch(FinalizeIncomingFileTransferAction(saved));
  chat.idle();  // stored behind the action
  // Files are stored in the order of the offer, so f150 is at index 150. The unchanged size shows
  // that the outcome updated this message and did not append another.
  EXPECT_EQ(chat.stored("fp:SENDER")[150].delivery, Delivery::received);
  EXPECT_EQ(chat.stored("fp:SENDER").size(), 300u);
}

TEST_F(TransferActionsTest, LargeOfferToAnOpenConversationShowsItsNewestAndToldOnce) {
  // Gives the conversation an older message, so that it exists and can be selected before the
  // large offer arrives.
  chat.dispatch(AddIncomingFileMessageAction(incoming("r0", "first", "first.bin")));
  chat.dispatch(SelectConversationAction("fp:SENDER"));
  chat.counting->resetCounts();
  std::vector<IncomingFileMessage> files;
  for (int i = 0; i < 2500; ++i) {
    files.push_back(incoming("r1", "f" + std::to_string(i), std::to_string(i) + ".bin"));
  }
  chat.dispatch(AddIncomingFileMessageAction(files));
  EXPECT_EQ(chat.counting->appends, 1);

  const std::vector<ChatMessage> stored = chat.stored("fp:SENDER");
  ASSERT_EQ(stored.size(), 2501u);
  // Index 0 holds the earlier "first" message, so file n of the large offer is at index n + 1. The
  // loop starts at 1 for that reason, and also because it compares each timestamp with the one
  // before.
  for (std::size_t i = 1; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].transferFileId, "f" + std::to_string(i - 1));
    EXPECT_GT(stored[i].timestamp, stored[i - 1].timestamp);
  }
  const ChatState state = chat.state();
  const ChatConversation& conversation = state.conversations.at("fp:SENDER");
  EXPECT_EQ(conversation.messageCount, 2501);
  EXPECT_EQ(conversation.lastMessagePreview, "2499.bin");
  // The open conversation shows the newest of them, with the rest behind it in its history.
  ASSERT_EQ(conversation.messages.size(), 1000u);
  // The window keeps the last 1000 of 2500 files, so it begins at 2500 - 1000 = 1500.
  EXPECT_EQ(conversation.messages.front().transferFileId, "f1500");
  EXPECT_EQ(conversation.messages.back().transferFileId, "f2499");
  // Of the 2501 stored messages 1501 are older than the window, and the flag must tell that they
  // can still be loaded.
  EXPECT_TRUE(state.hasMoreHistoryByConversation.at("fp:SENDER"));
  ASSERT_EQ(chat.notified().size(), 2u);  // the first offer's, then this one's
  EXPECT_EQ(chat.notified()[1].message.transferFileId, "f2499");
}

TEST_F(TransferActionsTest, EndOfASessionWhoseFilesAllHaveOutcomesReadsNothingBack) {
  std::vector<IncomingFileMessage> files;
  for (int i = 0; i < 50; ++i) {
    files.push_back(incoming("r2", "f" + std::to_string(i), std::to_string(i) + ".bin"));
  }
  chat.dispatch(AddIncomingFileMessageAction(files));
  // The offer may have touched the store; from here on only the outcomes and the session's end are
  // counted.
  chat.counting->resetCounts();
  for (int i = 0; i < 50; ++i) {
    IncomingFileMessage outcome = files[static_cast<std::size_t>(i)];
    // One failed file among fifty makes the session end as failed. The 49 received files must keep
    // their own delivery in spite of that.
    outcome.delivery = i == 7 ? Delivery::failed : Delivery::received;
    chat.dispatch(FinalizeIncomingFileTransferAction(outcome));
  }
  chat.dispatch(FinalizeIncomingTransferSessionAction(Delivery::failed, "r2"));
  // By now no file is left for the session's delivery to settle, so even the end of the session
  // must not read the conversation.
  EXPECT_TRUE(chat.counting->fullReads().empty());
  const std::vector<ChatMessage> stored = chat.stored("fp:SENDER");
  ASSERT_EQ(stored.size(), 50u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].delivery, i == 7 ? Delivery::failed : Delivery::received) << i;
  }
}

TEST_F(TransferActionsTest, FileOutcomesOfARegisteredOfferAreStoredWithoutReadingItBack) {
  std::vector<IncomingFileMessage> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(incoming("r1", "f" + std::to_string(i), std::to_string(i) + ".bin"));
  }
  chat.dispatch(AddIncomingFileMessageAction(files));
  chat.dispatch(SelectConversationAction("fp:SENDER"));  // opened: its messages are loaded
  chat.counting->resetCounts();
  for (int i = 0; i < 199; ++i) {  // the last file never arrives
    IncomingFileMessage outcome = files[static_cast<std::size_t>(i)];
    // Every third file fails: 0, 3, up to 198. That is 67 failures and 132 arrivals among the 199
    // outcomes, and only arrivals get a path.
    outcome.delivery = i % 3 == 0 ? Delivery::failed : Delivery::received;
    if (outcome.delivery == Delivery::received) outcome.filePath = "/dest/" + outcome.fileName;
    chat.dispatch(FinalizeIncomingFileTransferAction(outcome));
  }
  // Each outcome is in the state at once; the store is never read back for them.
  EXPECT_TRUE(chat.counting->fullReads().empty());
  const ChatConversation shown = chat.conversation("fp:SENDER");
  ASSERT_EQ(shown.messages.size(), 20u);  // the newest page: files 180 to 199
  // Index k of the page is file 180 + k. File 181 leaves a remainder of 1 when divided by 3 and
  // was received, while 189 is divisible by 3 and failed.
  EXPECT_EQ(shown.messages[1].delivery, Delivery::received);
  EXPECT_EQ(shown.messages[1].filePath, "/dest/181.bin");
  EXPECT_EQ(shown.messages[9].delivery, Delivery::failed);  // file 189
  // File 199 has had no outcome, so it stays at sending until the session ends.
  EXPECT_EQ(shown.messages[19].delivery, Delivery::sending);

  chat.dispatch(FinalizeIncomingTransferSessionAction(Delivery::failed, "r1"));
  // Stored as appended changes: the conversation was never rewritten for them.
  EXPECT_EQ(chat.counting->updates.load(), 0);
  // Shows that the outcomes did reach the store by the other route. Zero updates alone would also
  // hold if nothing had been written.
  EXPECT_GT(chat.counting->fileChanges.load(), 0);
  const std::vector<ChatMessage> stored = chat.stored("fp:SENDER");
  ASSERT_EQ(stored.size(), 200u);
  for (std::size_t i = 0; i < 199; ++i) {
    EXPECT_EQ(stored[i].delivery, i % 3 == 0 ? Delivery::failed : Delivery::received) << i;
    // A failed file must not gain a path; those with a remainder of 1 or 2 must have one.
    EXPECT_EQ(stored[i].filePath.has_value(), i % 3 != 0) << i;
  }
  EXPECT_EQ(stored[199].delivery, Delivery::failed);  // took the session's delivery
  // The 20 messages shown must equal the last 20 stored in every field, including the final one
  // that was settled by the session's end.
  EXPECT_EQ(chat.conversation("fp:SENDER").messages,
            std::vector<ChatMessage>(stored.end() - 20, stored.end()));
}

TEST_F(TransferActionsTest, FileOfASessionWithoutMessageIsAddedButAFoldersFileIsNot) {
  // No offer was registered for this file, so its outcome has no message to update and has to
  // create one, already received and with its path.
  IncomingFileMessage saved = incoming("r1", "f1", "late.txt");
  saved.delivery = Delivery::received;
  saved.filePath = "/dest/late.txt";
  chat.dispatch(FinalizeIncomingFileTransferAction(saved));
  std::vector<ChatMessage> messages = chat.stored("fp:SENDER");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].delivery, Delivery::received);
  EXPECT_EQ(messages[0].filePath, "/dest/late.txt");

  // A folder offer has an empty file id. The message registered for r2 must keep the later file of
  // that session from being added on its own.
  IncomingFileMessage folder = incoming("r2", "", "Photos");
  folder.fileSize = 30;
  chat.dispatch(AddIncomingFolderMessageAction(folder));
  IncomingFileMessage inside = incoming("r2", "p1", "Photos/a.jpg");
  inside.delivery = Delivery::received;
  inside.filePath = "/dest/Photos/a.jpg";
  chat.dispatch(FinalizeIncomingFileTransferAction(inside));
  messages = chat.stored("fp:SENDER");
  ASSERT_EQ(messages.size(), 2u);
  // One file arriving does not complete the folder: the message stays at sending until the
  // session's end gives it a delivery and a path.
  EXPECT_EQ(messages[1].delivery, Delivery::sending);
  EXPECT_FALSE(messages[1].transferFileId);

  chat.dispatch(FinalizeIncomingTransferSessionAction(Delivery::received, "r2", "/dest/Photos"));
  messages = chat.stored("fp:SENDER");
  EXPECT_EQ(messages[1].delivery, Delivery::received);
  EXPECT_EQ(messages[1].filePath, "/dest/Photos");
}

TEST_F(TransferActionsTest, GroupFilesGoToTheGroupOnlyWithAGroupName) {
  // A group id without a group name is not enough: the file goes to the peer's own conversation,
  // and the sender's alias is dropped there.
  IncomingFileMessage nameless = incoming("r1", "f1", "a.txt");
  nameless.groupId = "g1";
  nameless.senderAlias = "Member";
  chat.dispatch(AddIncomingFileMessageAction(nameless));
  ASSERT_EQ(chat.stored("fp:SENDER").size(), 1u);
  EXPECT_FALSE(chat.stored("fp:SENDER")[0].senderAlias);

  // With the name present the file goes to "group:" plus the group id, and the conversation takes
  // its title and member count from the offer.
  IncomingFileMessage group = incoming("r2", "f1", "b.txt");
  group.groupId = "g1";
  group.groupName = "Team";
  group.groupMemberCount = 4;
  group.senderAlias = "Member";
  chat.dispatch(AddIncomingFileMessageAction(group));
  const ChatConversation conversation = chat.conversation("group:g1");
  EXPECT_EQ(conversation.type, ChatConversationType::group);
  EXPECT_EQ(conversation.title, "Team");
  EXPECT_EQ(conversation.memberCount, 4);
  const std::vector<ChatMessage> messages = chat.stored("group:g1");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].senderAlias, "Member");
  EXPECT_EQ(messages[0].senderFingerprint, "SENDER");  // the peer's, none given
}

TEST_F(TransferActionsTest, CallSummaryRaisesUnreadOnlyWhenAskedAndNotSelected) {
  chat.dispatch(EnsureConversationAction("Peer", "PEER", std::nullopt));
  // The last flag asks for an unread mark, and the one before it decides between sent and
  // received. Unread goes to 1 here, stays at 1 when the next call does not ask, drops to 0 on
  // selection, and stays there although the third call asks again.
  chat.dispatch(AddSystemMessageAction("Peer", "PEER", std::nullopt, "Call ended", true, true));
  EXPECT_EQ(chat.conversation("fp:PEER").unread, 1);
  chat.dispatch(AddSystemMessageAction("Peer", "PEER", std::nullopt, "Call ended", false, false));
  EXPECT_EQ(chat.conversation("fp:PEER").unread, 1);
  chat.dispatch(SelectConversationAction("fp:PEER"));
  chat.dispatch(AddSystemMessageAction("Peer", "PEER", std::nullopt, "Call ended", false, true));
  EXPECT_EQ(chat.conversation("fp:PEER").unread, 0);
  EXPECT_EQ(deliveries(chat.stored("fp:PEER")),
            (std::vector<Delivery>{Delivery::sent, Delivery::received, Delivery::received}));
  // System messages are not notified, whether or not they raised the unread count.
  EXPECT_TRUE(chat.notified().empty());
}

TEST_F(TransferActionsTest, FailedStoreWriteFailsTheActionAndTheNextOneRuns) {
  // Makes the append throw, which has to reach the caller through dispatch().
  chat.counting->failAppends = true;
  EXPECT_THROW(chat.dispatch(AddIncomingTextMessageAction("Peer", "PEER", std::nullopt, "lost")),
               std::runtime_error);
  // The nested ensure had already been stored; the message was not published.
  EXPECT_EQ(chat.conversation("fp:PEER").messageCount, 0);
  // The same action runs again with the store working, which shows that a failed action does not
  // block those queued after it.
  chat.counting->failAppends = false;
  chat.dispatch(AddIncomingTextMessageAction("Peer", "PEER", std::nullopt, "kept"));
  EXPECT_EQ(chat.conversation("fp:PEER").messageCount, 1);
  // Only "kept" is there: the failed append left nothing in the store and was not tried again
  // later.
  EXPECT_EQ(chat.stored("fp:PEER").size(), 1u);
}

TEST_F(TransferActionsTest, ChatSurvivesARestartAndInterruptedSendsBecomeFailed) {
  chat.dispatch(AddIncomingTextMessageAction("Peer", "PEER", "10.0.0.2", "kept"));
  // This session is never finalised, so its message is still at sending when the chat is reopened.
  chat.dispatch(RegisterOutgoingSessionAction("s1", receiver(),
                                              sessionFiles({diskFile("a.bin", 1, "/a")}, {"a"})));
  chat.dispatch(SelectConversationAction("fp:PEER"));
  const ChatState before = chat.state();

  chat.reopen();
  const ChatState after = chat.state();
  EXPECT_EQ(after.selectedConversationId, "fp:PEER");
  ASSERT_EQ(after.conversations.size(), 2u);
  for (const auto& [id, conversation] : before.conversations) {
    ChatConversation expected = conversation;
    // Messages are not loaded by reopening, not even for the selected conversation, so they are
    // cleared before comparing. Every other field must come back unchanged.
    expected.messages.clear();
    EXPECT_EQ(after.conversations.at(id), expected) << id;
  }
  ASSERT_EQ(chat.stored("fp:PEER").size(), 1u);
  EXPECT_EQ(chat.stored("fp:PEER")[0].content, "kept");
  // Nothing of the earlier run will ever finish that send.
  EXPECT_EQ(deliveries(chat.stored("fp:RECEIVER")), std::vector<Delivery>{Delivery::failed});
}

TEST_F(TransferActionsTest, RestartRepairTakesOneConversationPerTurn) {
  constexpr int kConversations = 40;
  std::vector<ChatConversation> conversations;
  for (int i = 0; i < kConversations; ++i) {
    conversations.push_back(ChatConversation{.id = "c" + std::to_string(i), .title = "C"});
  }
  // Writes straight to the store to imitate what an earlier run left: forty conversations, each
  // with one message that is still at sending and so needs a repair.
  chat.persistence->setChatConversations(conversations);
  for (int i = 0; i < kConversations; ++i) {
    chat.persistence->replaceConversationMessages(
        "c" + std::to_string(i),
        {ChatMessage{.id = "m", .delivery = ChatMessageDelivery::sending, .timestamp = 1000}});
  }
  chat.close();
  // Does not wait for the start-up work, since the test needs the repairs to be still under way
  // when its first action is dispatched.
  chat.open({}, /*settle=*/false);

  // The first action waits for one conversation's repair, not for all of them.
  std::string last;
  // Takes the conversation that comes last in the map's order.
  for (const auto& [id, conversation] : chat.state().conversations) last = id;
  chat.dispatch(SelectConversationAction(last));
  // Each repair is one update. Had the action waited for all of them, the count would already be
  // 40.
  EXPECT_LT(chat.counting->updates.load(), kConversations);

  // Opened before its repair, it still shows the repaired message once the repair is done.
  chat.idle();
  // One update per conversation and no more: selecting a conversation early must not cause its
  // repair to be written twice.
  EXPECT_EQ(chat.counting->updates.load(), kConversations);
  ASSERT_EQ(chat.conversation(last).messages.size(), 1u);
  EXPECT_EQ(chat.conversation(last).messages[0].delivery, ChatMessageDelivery::failed);
  EXPECT_EQ(deliveries(chat.stored(last)), std::vector<Delivery>{Delivery::failed});
}

}  // namespace
}  // namespace zt::app
