/*
 * Checks calls between windows of one process and the creation and closing of secondary windows. A
 * call names a window id; the handler registered for that id runs on a later turn of the event
 * loop, and its reply travels back the same way. Handlers and callers can be tied to a QObject,
 * and its destruction ends their part in the exchange. The tests therefore first check that
 * nothing has happened yet, then run the loop until the answers are in.
 */
#include "platform/qt/window/window_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/qt/window/secondary_windows.h"

namespace zt::platform::qt {
namespace {

// Runs the event loop until done says so or a second has passed.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asks once more after the loop, so a condition met by the very last turn still counts.
  return done();
}

TEST(WindowChannelTest, CallsAndAnswersArriveOnLaterTurnsOnly) {
  WindowChannel channel;
  QObject mainContext;
  QObject floatingContext;
  std::vector<std::string> log;
  // The main window answers after doing something asynchronous of its own.
  channel.setHandler(
      WindowChannel::kMainWindowId, &mainContext,
      [&](const QString& method, const QString& argument, WindowReplyFn reply) {
        log.push_back("main got " + method.toStdString() + " " + argument.toStdString());
        // The reply function is copied into the timer callback, so it stays usable after the
        // handler has returned. The context object cancels the timer if it is destroyed first.
        QTimer::singleShot(5, &mainContext, [reply] {
          reply(WindowReply::value(QStringLiteral(R"({"kind":"direct"})")));
        });
      });
  channel.setHandler(1, &floatingContext,
                     [&](const QString& method, const QString&, WindowReplyFn reply) {
                       log.push_back("floating got " + method.toStdString());
                       reply(WindowReply::none());
                       reply(WindowReply::failure("twice"));  // only the first answer counts
                     });

  std::optional<WindowReply> fromMain;
  std::vector<WindowReply> fromFloating;
  channel.invoke(0, "request-floating-call-state", "null", [&](WindowReply r) { fromMain = r; });
  channel.invoke(1, "update-floating-call-state", "{}",
                 [&](WindowReply r) { fromFloating.push_back(r); });
  EXPECT_TRUE(log.empty()) << "nothing runs inside invoke";

  ASSERT_TRUE(spinUntil([&] { return fromMain && !fromFloating.empty(); }));
  // One more turn, so that a second reply from the floating window would have arrived before the
  // count is checked.
  QCoreApplication::processEvents();
  // The handlers run in the order of the invoke calls, even though the main window's answer comes
  // later.
  EXPECT_EQ(log, (std::vector<std::string>{"main got request-floating-call-state null",
                                           "floating got update-floating-call-state"}));
  EXPECT_TRUE(fromMain->ok);
  EXPECT_EQ(fromMain->resultJson, R"({"kind":"direct"})");
  ASSERT_EQ(fromFloating.size(), 1u);
  EXPECT_TRUE(fromFloating[0].ok);
  // A reply without a value still succeeds and carries the JSON text null, not an empty string.
  EXPECT_EQ(fromFloating[0].resultJson, "null");
}

TEST(WindowChannelTest, AMissingOrGoneWindowAnswersAnErrorAndAGoneCallerHearsNothing) {
  WindowChannel channel;
  std::vector<WindowReply> replies;
  // No handler was ever registered for window 7; the caller must still get an answer, or it would
  // wait forever.
  channel.invoke(7, "floating-call-open", "{}", [&](WindowReply r) { replies.push_back(r); });
  {
    // The context object dies at the end of this block and takes the registration with it, so
    // window 2 is then treated like one that never existed.
    QObject gone;
    channel.setHandler(2, &gone, [](const QString&, const QString&, WindowReplyFn reply) {
      reply(WindowReply::none());
    });
  }
  channel.invoke(2, "update-floating-call-state", "{}",
                 [&](WindowReply r) { replies.push_back(r); });
  QObject callerContext;
  QObject handlerContext;
  channel.setHandler(3, &handlerContext, [](const QString&, const QString&, WindowReplyFn reply) {
    reply(WindowReply::none());
  });
  auto caller = std::make_unique<QObject>();
  bool heardByGoneCaller = false;
  // The last argument ties the answer to the caller object. Window 3 has a working handler, so
  // silence here can only come from the caller being gone.
  channel.invoke(
      3, "x", "{}", [&](WindowReply) { heardByGoneCaller = true; }, caller.get());
  caller.reset();
  // Two replies are expected, for windows 7 and 2. The extra turn afterwards gives an unwanted
  // third answer time to show up.
  ASSERT_TRUE(spinUntil([&] { return replies.size() == 2; }));
  QCoreApplication::processEvents();
  for (const WindowReply& r : replies) EXPECT_FALSE(r.ok);
  EXPECT_FALSE(heardByGoneCaller);
  EXPECT_FALSE(channel.hasHandler(2));
}

TEST(SecondaryWindowsTest, CreatesWindowsByArgumentAndForgetsClosedOnes) {
  // Declared before the windows, so it is destroyed after them; window 3 is still open when the
  // test ends and its handler is registered here.
  WindowChannel channel;
  std::vector<std::string> made;
  InProcessSecondaryWindows windows(
      channel, [&](qint64 id, const QString& argument, WindowChannel& ch) -> QWidget* {
        made.push_back(argument.toStdString());
        // Returning null refuses the window; the creator is then told through an empty id and an
        // error text.
        if (!argument.contains("desktop_floating_call")) return nullptr;
        auto* w = new QWidget;
        // The widget itself is the handler's context, so destroying the window also removes its
        // handler. The check after close(1) relies on this.
        ch.setHandler(id, w, [](const QString&, const QString&, WindowReplyFn reply) {
          reply(WindowReply::none());
        });
        return w;
      });
  std::vector<std::pair<std::optional<qint64>, QString>> results;
  const auto record = [&](std::optional<qint64> id, QString error) {
    results.emplace_back(id, error);
  };
  windows.create(R"({"type":"desktop_floating_call"})", record);
  windows.create(R"({"type":"other"})", record);
  windows.create(R"({"type":"desktop_floating_call"})", record);
  EXPECT_TRUE(results.empty()) << "creation answers later";
  ASSERT_TRUE(spinUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(results[0].first, 1);
  EXPECT_FALSE(results[1].first);
  EXPECT_FALSE(results[1].second.isEmpty());
  // The refused second request used up id 2, so the third window gets 3.
  EXPECT_EQ(results[2].first, 3) << "ids are never reused";

  windows.setFrame(1, QRect(512, 24, 264, 88));
  windows.setTitle(1, "Zentrove Floating Call");
  // Only the size is compared; the requested position of 512, 24 is left unchecked.
  EXPECT_EQ(windows.window(1)->geometry().size(), QSize(264, 88));
  EXPECT_EQ(windows.window(1)->windowTitle(), "Zentrove Floating Call");
  EXPECT_TRUE(channel.hasHandler(1));
  windows.close(1);
  // No loop turn lies between closing and this check, so the handler must be gone by the time
  // close() returns.
  EXPECT_FALSE(channel.hasHandler(1));
  // A closed id and an id whose creation was refused are both unknown, and using either throws
  // instead of being ignored.
  EXPECT_THROW(windows.show(1), std::runtime_error);
  EXPECT_THROW(windows.hide(2), std::runtime_error);
}

}  // namespace
}  // namespace zt::platform::qt
