// The chat message list with 10,000 messages: opening (set + lay out + first paint), scrolling
// (a paint per step through the whole list), appending one message and prepending a page of 30.
// The reference in the same run is a plain QListView over a QStringListModel holding the same
// texts with Qt's own delegate, so the ratios say what the bubbles cost over Qt's baseline.
//   zt_chat_list_bench [--messages N]   (runs offscreen)

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/widget/chat/message_list_view.h"

namespace {

using zt::app::ChatMessage;
using zt::app::ChatMessageDelivery;
using zt::app::ChatMessageKind;

// The scroll loop includes both ends, so it paints 201 frames.
constexpr int kScrollSteps = 200;
constexpr int kPageSize = 30;

// The message depends on i alone, so the plain list and the bubbles get the same texts. Numbers
// ending in 7 are files, every third message is outgoing, and the timestamps are one minute apart.
ChatMessage messageNumber(int i) {
  ChatMessage m;
  m.id = "m" + std::to_string(i);
  m.outgoing = i % 3 == 0;
  // The LL suffix makes the product 64 bits wide; as an int it would overflow from about i =
  // 35,800.
  m.timestamp = 1797429900000 + i * 60000LL;
  if (i % 10 == 7) {
    m.kind = ChatMessageKind::file;
    m.delivery = m.outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received;
    m.content = "document-" + std::to_string(i) + ".pdf";
    m.filePath = "/tmp/none/" + m.content;
    m.fileSize = 1000LL * i;
    m.transferSessionId = "s" + std::to_string(i);
    m.transferFileId = "f";
  } else {
    m.kind = ChatMessageKind::text;
    m.delivery = m.outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received;
    // The phrase has 44 characters and the cut runs from 10 to 44, so message 34 gets all of it.
    // Message 35 gets 10 characters plus the tail, which makes bubble heights vary.
    m.content =
        "Message " + std::to_string(i) + ": " +
        std::string("the quick brown fox jumps over the lazy dog ").substr(0, 10 + i % 35) +
        (i % 5 == 0 ? std::string(" and a longer tail that wraps onto a second line in the bubble")
                    : "");
  }
  return m;
}

struct Figures {
  double openMs = 0;
  double frameMedianMs = 0;
  double frameMaxMs = 0;
  double appendMs = 0;
  double prependMs = 0;
};

double since(QElapsedTimer& timer) {
  return timer.nsecsElapsed() / 1e6;
}

// Takes either list through the same steps in a fixed order: open, scroll, append, prepend. Each
// step starts from what the one before left behind. QListView puts off its layout and update()
// only schedules a paint, so the layout is forced and repaint() paints at once; otherwise that
// work would fall outside the timer.
template <typename View, typename Fill>
Figures measure(View& view, Fill fill, std::function<void()> append,
                std::function<void()> prepend) {
  Figures f;
  view.resize(900, 700);
  view.show();
  // Handles the events from showing the still empty view, so they do not count towards opening.
  QApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  fill();
  view.executeDelayedItemsLayout();
  // Has to follow the layout, since the scroll range covers the new rows only once they are laid
  // out.
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.viewport()->repaint();
  f.openMs = since(timer);

  std::vector<double> frames;
  QScrollBar* bar = view.verticalScrollBar();
  for (int step = 0; step <= kScrollSteps; ++step) {
    timer.restart();
    // Goes from the bottom at step 0 to the top at step 200; with a maximum of 500,000, step 50
    // lands on 375,000. The product is computed in 64 bits because a tall list times 200 can
    // exceed an int. The maximum is read again for each step in case the range changes while
    // scrolling.
    bar->setValue(bar->maximum() -
                  static_cast<int>(static_cast<long long>(bar->maximum()) * step / kScrollSteps));
    view.viewport()->repaint();
    frames.push_back(since(timer));
  }
  std::sort(frames.begin(), frames.end());
  // Of 201 sorted frames, index 100 is the exact middle.
  f.frameMedianMs = frames[frames.size() / 2];
  f.frameMaxMs = frames.back();

  // The scroll loop ended at the top, so the append starts with the new row far from the visible
  // part.
  timer.restart();
  append();
  view.executeDelayedItemsLayout();
  view.viewport()->repaint();
  f.appendMs = since(timer);

  timer.restart();
  prepend();
  view.executeDelayedItemsLayout();
  view.viewport()->repaint();
  f.prependMs = since(timer);
  return f;
}

// QListView keeps these protected; the bench needs them to force a layout now.
class PlainList : public QListView {
 public:
  using QListView::executeDelayedItemsLayout;
};
class ChatList : public zt::app::MessageListView {
 public:
  using zt::app::MessageListView::executeDelayedItemsLayout;
};

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0) count = std::atoi(argv[i + 1]);
  }
  // Has to be set before QApplication is constructed, because that is when Qt picks its platform
  // plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // Reference: the same texts in Qt's plain list.
  QStringList texts;
  // Starts at 30 so that numbers 0 to 29 stay free for the older page that is prepended later.
  // With the default count the list holds 30 to 10029.
  for (int i = kPageSize; i < count + kPageSize; ++i) {
    texts << QString::fromStdString(messageNumber(i).content);
  }
  QStringListModel plainModel;
  PlainList plain;
  plain.setModel(&plainModel);
  plain.setWordWrap(true);
  // Wrapped texts differ in height, so each row needs its own size, as the bubbles do.
  plain.setUniformItemSizes(false);
  plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The model is still empty when the view is shown; setting the strings is part of the opening
  // time.
  const Figures reference = measure(
      plain, [&] { plainModel.setStringList(texts); },
      [&] {
        plainModel.insertRows(plainModel.rowCount(), 1);
        plainModel.setData(plainModel.index(plainModel.rowCount() - 1), QStringLiteral("new"));
      },
      [&] {
        plainModel.insertRows(0, kPageSize);
        for (int i = 0; i < kPageSize; ++i)
          plainModel.setData(plainModel.index(i), QStringLiteral("older"));
      });

  auto messages = std::make_shared<std::vector<ChatMessage>>();
  for (int i = kPageSize; i < count + kPageSize; ++i) messages->push_back(messageNumber(i));
  ChatList chat;
  const Figures bubbles = measure(
      chat, [&] { chat.setMessages(messages); },
      [&] {
        // Builds a new vector instead of changing the shared one, which the view may still be
        // reading. The copy counts towards the append time.
        auto more = std::make_shared<std::vector<ChatMessage>>(*messages);
        more->push_back(messageNumber(count + kPageSize));
        messages = more;
        chat.setMessages(messages);
      },
      [&] {
        // The 30 older messages go in front of everything so far, the appended one included, so
        // the default run ends with 10,031.
        auto more = std::make_shared<std::vector<ChatMessage>>();
        for (int i = 0; i < kPageSize; ++i) more->push_back(messageNumber(i));
        more->insert(more->end(), messages->begin(), messages->end());
        messages = more;
        chat.setMessages(messages);
      });

  std::printf("%d messages, 900x700, offscreen\n", count);
  std::printf("%-22s %12s %12s %8s\n", "", "bubbles", "plain list", "ratio");
  auto row = [](const char* name, double a, double b) {
    // Bubbles divided by plain list: above 1 the bubbles are slower. A zero reference prints 0.00.
    std::printf("%-22s %9.2f ms %9.2f ms %8.2f\n", name, a, b, b > 0 ? a / b : 0.0);
  };
  row("open", bubbles.openMs, reference.openMs);
  row("scroll frame median", bubbles.frameMedianMs, reference.frameMedianMs);
  row("scroll frame max", bubbles.frameMaxMs, reference.frameMaxMs);
  row("append one", bubbles.appendMs, reference.appendMs);
  row("prepend a page", bubbles.prependMs, reference.prependMs);
  return 0;
}
