/*
 * Runs many chat actions without waiting for each one and checks that their effects still come out
 * in the order they were started. Work is queued with start(), and idle() then lets it all finish,
 * so nothing may be compared before that call. One test mixes text appends with actions that
 * replace the whole state, and compares the stored messages, the in-memory conversation and the
 * notifications. The other counts how often each conversation is read in full while a large folder
 * is finalised.
 */
#include <gtest/gtest.h>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using testing::ChatFixture;
using Delivery = ChatMessageDelivery;

// Leaves the delivery at sending so that a later finalising action has something to change. The
// fingerprint decides the conversation, "fp:SENDER", unless the caller replaces it.
IncomingFileMessage fromSender(std::string session, std::string fileId, std::string name) {
  return IncomingFileMessage{.alias = "Sender",
                             .peerFingerprint = "SENDER",
                             .fileName = std::move(name),
                             .fileSize = 1,
                             .delivery = Delivery::sending,
                             .transferSessionId = std::move(session),
                             .transferFileId = std::move(fileId)};
}

using OrderingTest = ChatFixture;

TEST_F(OrderingTest, TwoHundredOverlappingAppendsAllLandInDispatchOrder) {
  // Opens session r1 before the texts, so the finalising action started at i == 100 has a message
  // to update. It also takes index 0 in the store.
  chat.dispatch(AddIncomingFileMessageAction(fromSender("r1", "f1", "a.txt")));
  constexpr int kAppends = 200;
  for (int i = 0; i < kAppends; ++i) {
    chat.start(
        AddIncomingTextMessageAction("Sender", "SENDER", std::nullopt, "m" + std::to_string(i)));
    // Actions that read the state, wait on the stores and publish a whole new one.
    if (i == 50) chat.start(SelectConversationAction("fp:SENDER"));
    if (i == 100) chat.start(FinalizeIncomingTransferSessionAction(Delivery::received, "r1"));
    if (i == 150) chat.start(SearchConversationMessagesAction("fp:SENDER", "m1"));
    // The texts m171 to m180 arrive while nothing is selected and count as unread; the selection
    // started at i == 180 has to bring that count back to zero.
    if (i == 170) chat.start(ClearSelectedConversationAction("fp:SENDER"));
    if (i == 180) chat.start(SelectConversationAction("fp:SENDER"));
  }
  chat.idle();
  EXPECT_EQ(chat.detachedFailures, 0);

  const std::vector<ChatMessage> messages = chat.stored("fp:SENDER");
  ASSERT_EQ(messages.size(), kAppends + 1u);
  EXPECT_EQ(messages[0].delivery, Delivery::received);
  // Text i sits at index i + 1 because the file message comes first, so m0 is at 1 and m199 at
  // 200. A lost, doubled or swapped append breaks the match.
  for (int i = 0; i < kAppends; ++i) EXPECT_EQ(messages[i + 1].content, "m" + std::to_string(i));
  const ChatState state = chat.state();
  const ChatConversation& conversation = state.conversations.at("fp:SENDER");
  EXPECT_EQ(conversation.messageCount, kAppends + 1);
  EXPECT_EQ(conversation.lastMessagePreview, "m199");
  EXPECT_EQ(conversation.unread, 0);  // selected since the 181st text
  // The window loaded at the second selection plus everything appended after it.
  ASSERT_FALSE(conversation.messages.empty());
  EXPECT_EQ(conversation.messages.back().content, "m199");
  EXPECT_EQ(chat.persistence->getChatConversations().front().messageCount, kAppends + 1);
  // Selected or not, each incoming message is notified once: the file offer and 200 texts make
  // 201, and finalising r1 adds none.
  EXPECT_EQ(chat.notified().size(), static_cast<std::size_t>(kAppends + 1));
}

TEST_F(OrderingTest, FinalisingTheThousandthFileOfAFolderReadsOnlyItsConversation) {
  // Other conversations with transfers of their own.
  for (const std::string peer : {"P1", "P2", "P3"}) {
    IncomingFileMessage other = fromSender("other-" + peer, "x", "x.txt");
    other.peerFingerprint = peer;
    chat.dispatch(AddIncomingFileMessageAction(other));
  }
  IncomingFileMessage folder = fromSender("big", "", "Photos");
  folder.fileSize = 1000;
  chat.dispatch(AddIncomingFolderMessageAction(folder));
  // Drops the reads made while setting up, so the counts below belong to the finalising actions
  // alone.
  chat.counting->resetCounts();

  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) {
    IncomingFileMessage saved =
        fromSender("big", "f" + std::to_string(i), "Photos/" + std::to_string(i) + ".bin");
    saved.delivery = Delivery::received;
    saved.filePath = "/dest/Photos/" + std::to_string(i) + ".bin";
    chat.start(FinalizeIncomingFileTransferAction(saved));
  }
  chat.start(FinalizeIncomingTransferSessionAction(Delivery::received, "big", "/dest/Photos"));
  chat.idle();

  // One read of the folder's conversation per file and one for the session's end; the other
  // conversations are never decrypted.
  EXPECT_EQ(chat.counting->fullReads(), (std::map<std::string, int>{{"fp:SENDER", kFiles + 1}}));
  const std::vector<ChatMessage> messages = chat.stored("fp:SENDER");
  // The thousand files belong to the folder's single message and must not add messages of their
  // own. That message has no file id, so its delivery and path come from the session's end.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].delivery, Delivery::received);
  EXPECT_EQ(messages[0].filePath, "/dest/Photos");
}

}  // namespace
}  // namespace zt::app
