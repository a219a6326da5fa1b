#include "app/widget/chat/message_list_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>
#include <vector>

namespace zt::app {
namespace {

ChatMessage text(const std::string& id, bool outgoing = false) {
  return ChatMessage{
      .id = id,
      .kind = ChatMessageKind::text,
      .delivery = outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received,
      .outgoing = outgoing,
      .content = "text " + id};
}

ChatMessageList list(const std::vector<std::string>& ids) {
  auto messages = std::make_shared<std::vector<ChatMessage>>();
  for (const std::string& id : ids) messages->push_back(text(id));
  return messages;
}

std::vector<std::string> shownIds(const MessageListModel& model) {
  std::vector<std::string> ids;
  for (int row = 1; row < model.rowCount(); ++row) ids.push_back(model.messageAt(row)->id);
  return ids;
}

struct Signals {
  explicit Signals(MessageListModel& model)
      : inserted(&model, &QAbstractItemModel::rowsInserted),
        removed(&model, &QAbstractItemModel::rowsRemoved),
        reset(&model, &QAbstractItemModel::modelReset),
        changed(&model, &QAbstractItemModel::dataChanged) {}
  // Each as "first-last" rows.
  static std::vector<std::string> ranges(const QSignalSpy& spy) {
    std::vector<std::string> out;
    for (const QList<QVariant>& call : spy) {
      if (call.at(1).canConvert<int>() && call.size() == 3 &&
          call.at(1).typeId() == QMetaType::Int) {
        out.push_back(std::to_string(call.at(1).toInt()) + "-" +
                      std::to_string(call.at(2).toInt()));
      } else {
        out.push_back(std::to_string(call.at(0).value<QModelIndex>().row()) + "-" +
                      std::to_string(call.at(1).value<QModelIndex>().row()));
      }
    }
    return out;
  }
  QSignalSpy inserted, removed, reset, changed;
};

TEST(MessageListModelTest, NewVectorsAreAppliedAsRowChangesByIdWherePossible) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::string> inserted, removed;
    int resets;
  };
  // Row 0 is the paging row, so message i sits in row i + 1.
  const std::vector<Case> cases = {
      {"older page prepended", {"c", "d"}, {"a", "b", "c", "d"}, {"1-2"}, {}, 0},
      {"new message appended", {"a", "b"}, {"a", "b", "c"}, {"3-3"}, {}, 0},
      {"both ends grow", {"b"}, {"a", "b", "c"}, {"1-1", "3-3"}, {}, 0},
      {"search narrows to a run", {"a", "b", "c", "d"}, {"b", "c"}, {}, {"4-4", "1-1"}, 0},
      {"unrelated conversation", {"a", "b"}, {"x", "y"}, {}, {}, 1},
      {"a message in the middle went", {"a", "b", "c"}, {"a", "c"}, {}, {}, 1},
      {"first fill", {}, {"a"}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageListModel model;
    model.setMessages(list(c.before));
    Signals spy(model);
    model.setMessages(list(c.after));
    EXPECT_EQ(shownIds(model), c.after);
    EXPECT_EQ(Signals::ranges(spy.inserted), c.inserted);
    EXPECT_EQ(Signals::ranges(spy.removed), c.removed);
    EXPECT_EQ(spy.reset.count(), c.resets);
    EXPECT_EQ(spy.changed.count(), 0) << "unchanged messages announce nothing";
    for (int row = 1; row < model.rowCount(); ++row) {
      EXPECT_EQ(model.rowOfMessage(model.messageAt(row)->id), row);
    }
  }
}

TEST(MessageListModelTest, AChangedMessageAndAChangedTransferTouchOnlyTheirRow) {
  MessageListModel model;
  auto first = std::make_shared<std::vector<ChatMessage>>();
  for (int i = 0; i < 10000; ++i) first->push_back(text("m" + std::to_string(i)));
  model.setMessages(first);

  auto second = std::make_shared<std::vector<ChatMessage>>(*first);
  (*second)[5000].delivery = ChatMessageDelivery::failed;
  Signals spy(model);
  model.setMessages(second);
  EXPECT_EQ(Signals::ranges(spy.changed), std::vector<std::string>{"5001-5001"});
  EXPECT_EQ(spy.reset.count(), 0);

  spy.changed.clear();
  const TransferViewModel view{
      .sessionId = "s", .progress = 0.5, .transferredBytes = 512, .totalBytes = 1024};
  model.setTransfers({{"m42", view}});
  model.setTransfers({{"m42", view}});  // the same again: nothing to announce
  TransferViewModel moved = view;
  moved.progress = 0.75;
  model.setTransfers({{"m42", moved}});
  model.setTransfers({});
  EXPECT_EQ(Signals::ranges(spy.changed), (std::vector<std::string>{"43-43", "43-43", "43-43"}));
}

TEST(MessageListModelTest, RolesCarryWhatTheBubbleShows) {
  MessageListModel model;
  auto messages = std::make_shared<std::vector<ChatMessage>>();
  messages->push_back(ChatMessage{.id = "f",
                                  .kind = ChatMessageKind::file,
                                  .delivery = ChatMessageDelivery::sending,
                                  .outgoing = true,
                                  .content = "photo.JPG",
                                  .filePath = "/tmp/photo.JPG",
                                  .fileSize = 3 * 1024 * 1024,
                                  .transferSessionId = "s",
                                  .transferFileId = "1",
                                  .mediaAspectRatio = 1.5});
  messages->push_back(ChatMessage{.id = "d",
                                  .kind = ChatMessageKind::file,
                                  .delivery = ChatMessageDelivery::received,
                                  .content = "Holiday.jpg",
                                  .filePath = "/home/u/Downloads/Holiday.jpg",
                                  .transferSessionId = "r",
                                  .senderFingerprint = "fp-b",
                                  .senderAlias = "Bob"});
  model.setMessages(messages);
  model.setContext({.isGroup = true,
                    .ownAvatarBase64 = "b3du",
                    .avatarBySenderFingerprint = {{"fp-b", "Ym9i"}}});
  model.setPagingRow({.text = "No older messages", .busy = false});
  model.setTransfers({{"f", TransferViewModel{.sessionId = "s",
                                              .canCancel = true,
                                              .progress = 0.5,
                                              .transferredBytes = 1536 * 1024,
                                              .totalBytes = 3 * 1024 * 1024,
                                              .bytesPerSecond = 512 * 1024}}});
  using R = MessageListModel::Role;
  const QModelIndex paging = model.index(0), media = model.index(1), folder = model.index(2);
  EXPECT_EQ(paging.data(R::ContentRole).toString(), "No older messages");
  EXPECT_TRUE(media.data(R::IsMediaRole).toBool());
  EXPECT_FALSE(media.data(R::CanOpenRole).toBool()) << "still sending";
  EXPECT_EQ(media.data(R::AvatarRole).toString(), "b3du");
  EXPECT_EQ(media.data(R::FileSizeTextRole).toString(), "3.0 MB");
  EXPECT_EQ(media.data(R::TransferTextRole).toString(), "1.5 MB / 3.0 MB  512.0 KB/s");
  EXPECT_TRUE(media.data(R::MetaTextRole).toString().endsWith("  1.5 MB/3.0 MB"));
  EXPECT_TRUE(media.data(R::CanCancelRole).toBool());
  EXPECT_DOUBLE_EQ(media.data(R::ProgressRole).toDouble(), 0.5);
  EXPECT_FALSE(folder.data(R::IsMediaRole).toBool()) << "a folder named like an image";
  EXPECT_TRUE(folder.data(R::IsFolderRole).toBool());
  EXPECT_TRUE(folder.data(R::CanOpenRole).toBool());
  EXPECT_EQ(folder.data(R::AvatarRole).toString(), "Ym9i");
  EXPECT_EQ(folder.data(R::SenderAliasRole).toString(), "Bob");
  EXPECT_FALSE(folder.data(R::HasTransferRole).toBool());
}

}  // namespace
}  // namespace zt::app
