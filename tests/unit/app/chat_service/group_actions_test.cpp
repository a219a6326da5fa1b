#include <gtest/gtest.h>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_operations.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using testing::ChatFixture;
using Delivery = ChatMessageDelivery;

GroupTextMessage groupText(std::string messageId, std::string text) {
  return GroupTextMessage{.groupId = "g1",
                          .groupName = "Team",
                          .memberCount = 3,
                          .message = std::move(text),
                          .messageId = std::move(messageId),
                          .senderAlias = "Member",
                          .senderFingerprint = "MEMBER"};
}

OutgoingChatFile file(std::string name, std::int64_t size) {
  return OutgoingChatFile{.name = std::move(name), .size = size, .path = "/x/" + name};
}

using GroupActionsTest = ChatFixture;

TEST_F(GroupActionsTest, OutgoingTextCreatesTheGroupAndIsFinalisedById) {
  chat.dispatch(AddOutgoingGroupTextMessageAction(groupText("msg-1", "hello all")));
  ChatConversation group = chat.conversation("group:g1");
  EXPECT_EQ(group.type, ChatConversationType::group);
  EXPECT_EQ(group.title, "Team");
  EXPECT_EQ(group.memberCount, 3);
  ASSERT_EQ(chat.stored("group:g1").size(), 1u);
  EXPECT_EQ(chat.stored("group:g1")[0].delivery, Delivery::sending);

  chat.counting->resetCounts();
  chat.dispatch(FinalizeChatMessageDeliveryAction("msg-1", Delivery::sent));
  EXPECT_EQ(chat.stored("group:g1")[0].delivery, Delivery::sent);
  EXPECT_EQ(chat.counting->fullReads(), (std::map<std::string, int>{{"group:g1", 1}}));
  chat.dispatch(FinalizeChatMessageDeliveryAction("msg-1", Delivery::failed));  // not sending
  EXPECT_EQ(chat.stored("group:g1")[0].delivery, Delivery::sent);
}

TEST_F(GroupActionsTest, RepeatedIncomingTextIsAddedAndNotifiedOnce) {
  chat.dispatch(AddIncomingGroupTextMessageAction(groupText("msg-1", "hi")));
  chat.dispatch(AddIncomingGroupTextMessageAction(groupText("msg-1", "hi")));
  EXPECT_EQ(chat.stored("group:g1").size(), 1u);
  ChatConversation group = chat.conversation("group:g1");
  EXPECT_EQ(group.unread, 1);
  EXPECT_EQ(group.messageCount, 1);
  EXPECT_TRUE(group.messages.empty());  // not loaded: stays in the store
  EXPECT_EQ(chat.notified().size(), 1u);

  chat.dispatch(SelectConversationAction("group:g1"));
  chat.dispatch(AddIncomingGroupTextMessageAction(groupText("msg-2", "there")));
  group = chat.conversation("group:g1");
  EXPECT_EQ(group.unread, 0);
  ASSERT_EQ(group.messages.size(), 2u);
  EXPECT_EQ(group.messages[1].senderAlias, "Member");
}

TEST_F(GroupActionsTest, AnOpenGroupThatWasStillEmptyShowsItsFirstText) {
  // A group just made here: its conversation exists, holds nothing and is open.
  chat.dispatch(
      EnsureGroupConversationAction(ChatGroupInfo{.id = "g1", .name = "Team", .memberCount = 3}));
  chat.dispatch(SelectConversationAction("group:g1"));
  ASSERT_TRUE(chat.conversation("group:g1").messages.empty());

  chat.dispatch(AddIncomingGroupTextMessageAction(groupText("msg-1", "first")));
  const ChatConversation group = chat.conversation("group:g1");
  ASSERT_EQ(group.messages.size(), 1u);
  EXPECT_EQ(group.messages[0].content, "first");
  EXPECT_EQ(group.unread, 0);
}

// Arrivals into a conversation left open keep only the newest messages loaded (each change
// to the chat's state cost as much as the window had grown); the older ones page back in.
TEST_F(GroupActionsTest, AnOpenConversationsWindowKeepsTheNewestAndPagesTheRestBackIn) {
  chat.dispatch(
      EnsureGroupConversationAction(ChatGroupInfo{.id = "g1", .name = "Team", .memberCount = 3}));
  chat.dispatch(SelectConversationAction("group:g1"));
  const int total = int(kOpenWindowLimit) + 5;
  for (int i = 0; i < total; ++i)
    chat.dispatch(AddIncomingGroupTextMessageAction(
        groupText("msg-" + std::to_string(i), "text " + std::to_string(i))));
  ChatConversation group = chat.conversation("group:g1");
  ASSERT_EQ(group.messages.size(), kOpenWindowLimit);
  EXPECT_EQ(group.messages.front().id, "msg-5");
  EXPECT_EQ(group.messages.back().id, "msg-" + std::to_string(total - 1));
  EXPECT_TRUE(chat.state().hasMoreHistory("group:g1"));
  EXPECT_EQ(chat.stored("group:g1").size(), std::size_t(total));

  chat.dispatch(LoadOlderMessagesAction("group:g1"));
  group = chat.conversation("group:g1");
  ASSERT_EQ(group.messages.size(), std::size_t(total));
  EXPECT_EQ(group.messages.front().id, "msg-0");
  EXPECT_FALSE(chat.state().hasMoreHistory("group:g1"));
}

TEST_F(GroupActionsTest, FileSendGivesOneMessagePerFileOrOneForAFolder) {
  chat.dispatch(AddOutgoingGroupFileMessagesAction(
      GroupFileMessages{.aggregateId = "agg1",
                        .groupId = "g1",
                        .groupName = "Team",
                        .memberCount = 3,
                        .files = {file("a.bin", 1), file("b.bin", 2), file("c.bin", 3)},
                        .fileIds = {"fa", "fb"},
                        .messageIds = {"ma", "mb", "mc"}}));
  std::vector<ChatMessage> messages = chat.stored("group:g1");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].id, "ma");
  EXPECT_EQ(messages[1].transferFileId, "fb");
  ASSERT_TRUE(messages[2].transferFileId);
  EXPECT_EQ(messages[2].transferFileId->size(), 36u);
  EXPECT_EQ(messages[2].timestamp, messages[0].timestamp + 2);
  EXPECT_EQ(messages[2].transferSessionId, "agg1");
  ChatConversation group = chat.conversation("group:g1");
  EXPECT_EQ(group.messageCount, 1);
  EXPECT_EQ(group.lastMessagePreview, "c.bin");

  chat.dispatch(AddOutgoingGroupFileMessagesAction(
      GroupFileMessages{.aggregateId = "agg2",
                        .groupId = "g1",
                        .groupName = "Team",
                        .memberCount = 3,
                        .files = {file("Album/a.jpg", 4), file("Album/b.jpg", 5)},
                        .fileIds = {"f1", "f2"},
                        .messageIds = {"folder", "folder"}}));
  messages = chat.stored("group:g1");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].id, "folder");
  EXPECT_EQ(messages[3].content, "Album");
  EXPECT_EQ(messages[3].fileSize, 9);
  EXPECT_FALSE(messages[3].transferFileId);
}

TEST_F(GroupActionsTest, SystemLineIsSentWhenOwnAndRaisesUnreadOnlyWhenAsked) {
  chat.dispatch(AddGroupSystemMessageAction("g1", "Team", 3, "Call started", true, false));
  chat.dispatch(AddGroupSystemMessageAction("g1", "Team", 3, "Member joined", false, true));
  const std::vector<ChatMessage> messages = chat.stored("group:g1");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].delivery, Delivery::sent);
  EXPECT_EQ(messages[1].delivery, Delivery::received);
  EXPECT_EQ(chat.conversation("group:g1").unread, 1);
  EXPECT_EQ(chat.conversation("group:g1").memberCount, 3);
  EXPECT_TRUE(chat.notified().empty());
}

}  // namespace
}  // namespace zt::app
