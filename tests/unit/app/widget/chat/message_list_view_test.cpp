/*
 * Shows a real MessageListView filled with sample messages and checks its bubble geometry, painted
 * colours, emitted signals and scroll position. ViewRig builds the view, hands it messages and
 * transfers, and runs the event loop so that layout is done before a test looks. Tests then find a
 * row by message id, ask the delegate for its geometry, and click at those points or compare
 * pixels. The painting tests skip the list and have the delegate draw single rows onto images.
 * After a setter that changes the layout, settle() has to run before geometry is read again.
 */
#include "app/widget/chat/message_list_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/widget/chat/message_bubble_delegate.h"

namespace zt::app {
namespace {

using Role = MessageListModel::Role;

// 2026-12-16 14:05 UTC.
constexpr std::int64_t kTime = 1797429900000;

// The delivery follows the direction, so these rows are never in transfer. All share one
// timestamp, which keeps the painted time the same on each run.
ChatMessage textMessage(const std::string& id, bool outgoing, const std::string& text) {
  return ChatMessage{
      .id = id,
      .kind = ChatMessageKind::text,
      .delivery = outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received,
      .outgoing = outgoing,
      .content = text,
      .timestamp = kTime};
}

// A 4:3 picture for the preview rows, written once per test program.
std::string samplePicture() {
  // Static, so the directory and its file outlive the call and are removed when the program ends.
  // It is declared before the path because the path's initialiser writes into it.
  static QTemporaryDir dir;
  static const std::string path = [] {
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0xFF, 0x9A, 0x3C));
    sky.setColorAt(1, QColor(0x3C, 0x2A, 0x8A));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xFF, 0xE0, 0x70));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(200, 210), 50, 50);
    painter.end();
    const QString file = QDir(dir.path()).filePath("sunset.png");
    image.save(file);
    return file.toStdString();
  }();
  return path;
}

// One of each kind of row a conversation shows.
ChatMessageList sampleConversation() {
  auto m = std::make_shared<std::vector<ChatMessage>>();
  m->push_back(textMessage("in", false, "Hi! Are the holiday photos ready?"));
  m->push_back(textMessage("out", true,
                           "Yes, sending them now. The folder is large, so it may take a minute "
                           "or two to arrive on your side."));
  // The id is the key under which ViewRig passes kSending, and the session id and size match that
  // transfer as well. Without the matching id the row would show no progress bar.
  m->push_back(ChatMessage{.id = "sending",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::sending,
                           .outgoing = true,
                           .content = "report-2026.pdf",
                           .filePath = "/home/me/report-2026.pdf",
                           .fileSize = 3 << 20,
                           .transferSessionId = "send-1",
                           .transferFileId = "f1",
                           .timestamp = kTime});
  // There is no transferFileId here, which makes the message stand for a whole transfer. A click
  // therefore asks to open the path itself, with an empty file name.
  m->push_back(ChatMessage{.id = "folder",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::received,
                           .content = "Holiday.jpg",
                           .filePath = "/home/me/Downloads/Holiday.jpg",
                           .fileSize = 52 << 20,
                           .transferSessionId = "recv-1",
                           .timestamp = kTime});
  // Unlike the row above, this one has a transferFileId, so a click asks for the parent folder and
  // passes the file name to select in it.
  m->push_back(ChatMessage{.id = "received",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::received,
                           .content = "notes.txt",
                           .filePath = "/home/me/Downloads/notes.txt",
                           .fileSize = 1200,
                           .transferSessionId = "recv-2",
                           .transferFileId = "n1",
                           .timestamp = kTime});
  // A failed send without a filePath, so a click on its body has nothing to open.
  m->push_back(ChatMessage{.id = "failed",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::failed,
                           .outgoing = true,
                           .content = "big-archive.zip",
                           .fileSize = 700 << 20,
                           .transferSessionId = "send-0",
                           .transferFileId = "z",
                           .timestamp = kTime});
  // Nothing can be loaded from this path. The aspect ratio comes with the message, so a shape for
  // the preview is known without the picture.
  m->push_back(ChatMessage{.id = "photo",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::received,
                           .content = "beach.png",
                           .filePath = "/nonexistent/beach.png",
                           .transferSessionId = "recv-3",
                           .transferFileId = "p1",
                           .mediaAspectRatio = 16.0 / 9,
                           .timestamp = kTime});
  // The opposite case: the picture exists on disk, but the message carries no aspect ratio.
  m->push_back(ChatMessage{.id = "sunset",
                           .kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::sent,
                           .outgoing = true,
                           .content = "sunset.png",
                           .filePath = samplePicture(),
                           .transferSessionId = "send-2",
                           .transferFileId = "s1",
                           .timestamp = kTime});
  // With no space to wrap at, the text has to be broken inside a word to stay within the bubble.
  m->push_back(textMessage("link", false,
                           "https://example.invalid/a/very/long/link/without/any/spaces/that/"
                           "must/break/somewhere/inside/the/bubble"));
  return m;
}

// The numbers agree with each other: 1536 KiB moved of 3 MiB is the 0.5 in progress, and the
// remaining 1536 KiB at 512 KiB per second would take 3 seconds.
const TransferViewModel kSending{.sessionId = "send-1",
                                 .outgoing = true,
                                 .canCancel = true,
                                 .progress = 0.5,
                                 .transferredBytes = 1536 * 1024,
                                 .totalBytes = 3 << 20,
                                 .bytesPerSecond = 512 * 1024};

// Owns a shown view with its content already laid out. Tests with fewer or plainer rows pass a
// smaller size.
struct ViewRig {
  explicit ViewRig(ChatMessageList messages, QSize size = {640, 1100}) {
    view.resize(size);
    view.setMessages(std::move(messages));
    // Transfers are keyed by message id, not by session id. Lists without a message called
    // "sending" get the same map, and the entry then matches no row.
    view.setTransfers({{"sending", kSending}});
    view.setPagingRow({.text = "No older messages"});
    view.show();
    settle();
  }
  // Handling one event can post others, such as a delayed layout, hence several passes. It does
  // not wait for time to pass, so work that finishes later needs an extra wait.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Worked out afresh on each call, in viewport coordinates, so the result can go straight to
  // click(). A copy kept across a scroll or a setter may point at the wrong place.
  BubbleGeometry geometryOf(const std::string& id) {
    const QModelIndex index = view.messageModel()->index(view.messageModel()->rowOfMessage(id));
    return view.bubbleDelegate()->geometry(view.visualRect(index), index);
  }
  // The event goes to the viewport because that is the widget on which an item view receives its
  // mouse input.
  void click(QPointF at) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at.toPoint()); }
  MessageListView view;
};

// Does nothing unless ZT_SCREENSHOT_DIR is set. The result of saving is not checked, so a bad
// directory does not fail a test.
void saveScreenshot(const QImage& image, const char* name) {
  if (const char* dir = std::getenv("ZT_SCREENSHOT_DIR")) {
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
  }
}

TEST(MessageBubbleDelegateTest, PaintsIncomingAtTheStartAndOutgoingAtTheEndInTheirColours) {
  // Each palette gets a new rig, so nothing carries over from the light pass to the dark one.
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ViewRig rig(sampleConversation());
    const BubblePalette palette = dark ? BubblePalette::dark() : BubblePalette::light();
    rig.view.setBubblePalette(palette);
    MessageBubbleDelegate& delegate = *rig.view.bubbleDelegate();
    const int width = rig.view.viewport()->width();
    // Must come before sizeHint(), which is called below with an empty option and so cannot take
    // the width from there.
    delegate.setRowWidth(width);
    // Each row painted on its own image, as the list paints it.
    auto paintRow = [&](const std::string& id, BubbleGeometry* geometry) {
      const QModelIndex index =
          rig.view.messageModel()->index(rig.view.messageModel()->rowOfMessage(id));
      const int height = delegate.sizeHint({}, index).height();
      QImage image(width, height, QImage::Format_ARGB32);
      // Filled with the chat background first, so that a pixel outside the bubble can be compared
      // with that colour later.
      image.fill(palette.chatBackground);
      QPainter painter(&image);
      QStyleOptionViewItem option;
      // The rectangle starts at the origin, so the geometry computed from it can be used directly
      // as pixel positions in the image.
      option.rect = QRect(0, 0, width, height);
      delegate.paint(&painter, option, index);
      painter.end();
      *geometry = delegate.geometry(option.rect, index);
      return image;
    };
    BubbleGeometry in, out, sending;
    const QImage incoming = paintRow("in", &in);
    const QImage outgoing = paintRow("out", &out);
    const QImage transfer = paintRow("sending", &sending);

    // The view is 640 px wide, so the limit is at most 440 px. The short greeting must end before
    // it.
    EXPECT_LT(in.bubble.right(), width / 2.0 + 120) << "incoming sits at the start";
    EXPECT_LT(in.avatar.left(), in.bubble.left());
    EXPECT_GT(out.bubble.left(), 100) << "outgoing sits at the end";
    EXPECT_GT(out.avatar.left(), out.bubble.right());
    // Inside the bubbles, in the padding beside the text: the variant's colour.
    const QPoint inCorner(static_cast<int>(in.bubble.left() + 6),
                          static_cast<int>(in.bubble.center().y()));
    const QPoint outCorner(static_cast<int>(out.bubble.right() - 6),
                           static_cast<int>(out.bubble.center().y()));
    EXPECT_EQ(incoming.pixelColor(inCorner), palette.bubbleIncoming);
    EXPECT_EQ(outgoing.pixelColor(outCorner), palette.bubbleOutgoing);
    // The bubble was shown above to start beyond x = 100, so x = 10 lies well outside it.
    EXPECT_EQ(outgoing.pixelColor(QPoint(10, outgoing.height() / 2)), palette.chatBackground);

    // The live transfer: half the 185 px bar filled, a cancel control beside it.
    ASSERT_FALSE(sending.progress.isEmpty());
    // At progress 0.5 the fill ends 92.5 px into the bar. The two samples below lie at 40 px,
    // inside the fill, and at about 145 px, beyond it.
    EXPECT_DOUBLE_EQ(sending.progress.width(), 185);
    EXPECT_FALSE(sending.cancel.isEmpty());
    const int barY = static_cast<int>(sending.progress.center().y());
    EXPECT_EQ(transfer.pixelColor(static_cast<int>(sending.progress.left() + 40), barY),
              palette.primary);
    EXPECT_NE(transfer.pixelColor(static_cast<int>(sending.progress.right() - 40), barY),
              palette.primary);
    // Once the picture has loaded, for the eye.
    QTest::qWait(300);
    rig.settle();
    // The picture may have changed the height of its row, so the view is scrolled again before the
    // grab.
    rig.view.scrollToLatest(false);
    rig.settle();
    saveScreenshot(rig.view.grab().toImage(),
                   dark ? "chat_bubbles_dark.png" : "chat_bubbles_light.png");
  }
}

// In a right-to-left window the bubbles keep their sides, and a size, a time or an English
// message still reads left to right ("47.1 KB", not "KB 47.1"): each row paints the same as in
// a left-to-right window.
TEST(MessageBubbleDelegateTest, LatinRowsPaintTheSameInARightToLeftWindow) {
  ViewRig rig(sampleConversation());
  MessageBubbleDelegate& delegate = *rig.view.bubbleDelegate();
  const int width = rig.view.viewport()->width();
  delegate.setRowWidth(width);
  auto paintRow = [&](const std::string& id, Qt::LayoutDirection direction) {
    const QModelIndex index =
        rig.view.messageModel()->index(rig.view.messageModel()->rowOfMessage(id));
    QImage image(width, delegate.sizeHint({}, index).height(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels. Without the fill, two rows painted alike could
    // still compare as different.
    image.fill(Qt::white);
    QPainter painter(&image);
    // The direction is set on the painter and on the option, so a delegate that reads either one
    // sees the right-to-left case.
    painter.setLayoutDirection(direction);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.direction = direction;
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
  };
  for (const char* id : {"in", "out", "sending", "received", "failed"}) {
    // Comparing the images covers their size and every pixel, so a mirrored bubble or a reordered
    // size text would show up here.
    EXPECT_EQ(paintRow(id, Qt::RightToLeft), paintRow(id, Qt::LeftToRight)) << id;
  }
}

TEST(MessageBubbleDelegateTest, GroupBubblesNameTheirSenderAndDirectOnesDoNot) {
  auto m = std::make_shared<std::vector<ChatMessage>>();
  m->push_back(textMessage("alice", false, "Who brings the cake?"));
  (*m)[0].senderAlias = "alice";
  (*m)[0].senderFingerprint = "fa";
  // This sender has a fingerprint but no alias. The fingerprint must not be shown in place of the
  // name.
  m->push_back(textMessage("anon", false, "Not me."));
  (*m)[1].senderFingerprint = "fx";
  m->push_back(textMessage("me", true, "I will."));
  ViewRig rig(m, {640, 400});
  rig.view.setContext({.isGroup = true});
  rig.settle();
  EXPECT_FALSE(rig.geometryOf("alice").alias.isEmpty());
  EXPECT_TRUE(rig.geometryOf("anon").alias.isEmpty()) << "no alias, no name line";
  EXPECT_TRUE(rig.geometryOf("me").alias.isEmpty());
  EXPECT_GT(rig.geometryOf("alice").bubble.top(), rig.geometryOf("alice").alias.bottom());
  saveScreenshot(rig.view.grab().toImage(), "chat_bubbles_group.png");

  // The messages stay as they are, alias included; only the context changes. This shows that the
  // name line depends on the kind of conversation as well as on the message.
  rig.view.setContext({.isGroup = false});
  rig.settle();
  EXPECT_TRUE(rig.geometryOf("alice").alias.isEmpty()) << "direct conversations show no sender";
}

TEST(MessageListViewTest, ClicksBecomeOpenAndCancelRequests) {
  ViewRig rig(sampleConversation());
  QSignalSpy open(&rig.view, &MessageListView::openFolderRequested);
  QSignalSpy cancelSend(&rig.view, &MessageListView::cancelSendRequested);
  QSignalSpy cancelReceive(&rig.view, &MessageListView::cancelReceiveRequested);

  // Two clicks that should open something, two that should not, and one on the cancel control. The
  // counts below would reveal a click that raised the wrong signal.
  rig.click(rig.geometryOf("received").body.center());
  rig.click(rig.geometryOf("folder").body.center());
  rig.click(rig.geometryOf("sending").body.center());  // still sending: cannot be opened
  rig.click(rig.geometryOf("failed").body.center());   // no path
  rig.click(rig.geometryOf("sending").cancel.center());
  // An assertion rather than an expectation, because the next lines index into the spy.
  ASSERT_EQ(open.count(), 2);
  EXPECT_EQ(open[0], (QList<QVariant>{"/home/me/Downloads", "notes.txt"}));
  EXPECT_EQ(open[1], (QList<QVariant>{"/home/me/Downloads/Holiday.jpg", ""}));
  EXPECT_EQ(cancelSend.count(), 1);
  // The signal carries the session id of the transfer, not the id of the message.
  EXPECT_EQ(cancelSend[0][0].toString(), "send-1");
  EXPECT_EQ(cancelReceive.count(), 0);

  // A finished transfer loses its row and its cancel control.
  rig.view.setTransfers({});
  // The message itself still has the delivery "sending", so the bar and the cancel control must
  // depend on the transfers passed in.
  rig.settle();
  EXPECT_TRUE(rig.geometryOf("sending").progress.isEmpty());
  EXPECT_TRUE(rig.geometryOf("sending").cancel.isEmpty());
}

TEST(MessageListViewTest, AGroupSendCancelsAsOneAndOpensItsMembersStates) {
  ViewRig rig(sampleConversation());
  EXPECT_TRUE(rig.geometryOf("sending").info.isEmpty());  // a send to one device has none
  TransferViewModel group = kSending;
  group.sessionId = "agg";
  group.wholeSession = true;
  group.group = true;
  group.successCount = 1;
  group.targetCount = 3;
  // Replaces the transfer that the rig set for the same message, so the row is now drawn as a
  // group send.
  rig.view.setTransfers({{"sending", group}});
  rig.settle();
  QSignalSpy cancelSend(&rig.view, &MessageListView::cancelSendRequested);
  QSignalSpy cancelGroup(&rig.view, &MessageListView::cancelGroupTransferRequested);
  QSignalSpy details(&rig.view, &MessageListView::groupTransferDetailsRequested);
  // Read after settle(), since the details control only exists once the group transfer has been
  // laid out.
  const BubbleGeometry g = rig.geometryOf("sending");
  saveScreenshot(
      rig.view.viewport()->grab(g.bubble.toAlignedRect().adjusted(-8, -8, 8, 8)).toImage(),
      "group_send_bubble.png");
  ASSERT_FALSE(g.info.isEmpty());
  EXPECT_GT(g.info.left(), g.cancel.right());  // progress, cancel, then the details
  rig.click(g.cancel.center());
  rig.click(g.info.center());
  // The control is the same as for a single send, but with a group it must raise only the group
  // signal, which carries the aggregate's id.
  EXPECT_EQ(cancelSend.count(), 0);
  ASSERT_EQ(cancelGroup.count(), 1);
  EXPECT_EQ(cancelGroup[0][0].toString(), "agg");
  ASSERT_EQ(details.count(), 1);
  EXPECT_EQ(details[0][0].toString(), "agg");
}

// Builds the messages from "from" up to but not including "to". Id and text depend only on the
// number, so two overlapping ranges contain the same messages. Every third one is outgoing, and
// the length varies: number 30 is outgoing and gets 40 extra letters, as 30 % 4 is 2.
ChatMessageList numbered(int from, int to) {
  auto m = std::make_shared<std::vector<ChatMessage>>();
  for (int i = from; i < to; ++i) {
    m->push_back(textMessage("m" + std::to_string(i), i % 3 == 0,
                             "Message number " + std::to_string(i) +
                                 std::string(static_cast<std::size_t>(i % 4) * 20, 'x')));
  }
  return m;
}

TEST(MessageListViewTest, AnOlderPageComesInAboveWithoutMovingWhatIsInView) {
  // 75 messages in a window 600 px high, enough to need scrolling.
  ViewRig rig(numbered(30, 105), {480, 600});
  rig.view.scrollToLatest(false, 3);
  rig.settle();
  QScrollBar* bar = rig.view.verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum()) << "opens at the newest";

  QSignalSpy older(&rig.view, &MessageListView::loadOlderRequested);
  bar->setValue(0);
  // One wheel notch upwards while the bar is already at its top. The jump to the top and this
  // event together must lead to exactly one request.
  QWheelEvent wheel(QPointF(100, 100), rig.view.viewport()->mapToGlobal(QPointF(100, 100)),
                    QPoint(0, 120), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QCoreApplication::sendEvent(rig.view.viewport(), &wheel);
  EXPECT_EQ(older.count(), 1) << "reaching the top asks for older messages";

  // Leaves the top, so that there is content above the view and holding the position can be told
  // apart from simply staying at zero.
  bar->setValue(bar->minimum() + 200);
  rig.settle();
  // The row just below the upper edge serves as the anchor. The next line dereferences its message
  // unchecked, so this point has to fall on a message row.
  const QModelIndex before = rig.view.indexAt(QPoint(50, 5));
  const std::string topId = rig.view.messageModel()->messageAt(before.row())->id;
  // This may be negative, as the row can begin above the visible area.
  const int topY = rig.view.visualRect(before).top();

  // The same 75 messages with 30 older ones in front. Row numbers shift, which is why the anchor
  // is looked up again by its id.
  rig.view.setMessages(numbered(0, 105));
  rig.settle();
  const QModelIndex after =
      rig.view.messageModel()->index(rig.view.messageModel()->rowOfMessage(topId));
  EXPECT_EQ(rig.view.visualRect(after).top(), topY);
  EXPECT_EQ(rig.view.messageModel()->messageCount(), 105);
}

}  // namespace
}  // namespace zt::app
