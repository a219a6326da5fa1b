// The screen-share previews and viewers: when a viewer closes itself, its zoom bounds, what a
// tap and a drag on each preview do.

#include "app/widget/call/screen_share_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/widget/call/video_frame_view.h"
#include "platform/qt/media/video_frame_sink.h"
#include "tests/support/qt_eventually.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

using Mode = ScreenShareViewerMode;

CallState callWith(CallStatus status, bool remoteSharing, std::string id = "s1") {
  CallSessionState s;
  s.sessionId = std::move(id);
  s.status = status;
  s.remoteScreenSharing = remoteSharing;
  return {.activeSession = s};
}

GroupCallState groupWith(GroupCallRoomStatus status) {
  GroupCallRoomState room{.roomId = "r1", .status = status};
  return {.activeRoomId = "r1", .roomsById = GroupCallRoomMap().with(room)};
}

TEST(ScreenShareViewer, ClosesOnceTheShareOrTheCallItShowsIsGone) {
  struct Case {
    const char* name;
    Mode mode;
    std::optional<std::string> id;
    ScreenShareViewerInputs inputs;
    bool closes;
  };
  const std::vector<Case> cases{
      {"directSharing",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::connected, true)},
       false},
      // The flag is already off but the remote stream is still held.
      {"directStreamLingers",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::connected, false), .callHasRemoteScreen = true},
       false},
      {"directShareStopped",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::connected, false)},
       true},
      {"directEnded",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::ended, true), .callHasRemoteScreen = true},
       true},
      {"directDeclined",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::declined, true)},
       true},
      {"directFailed", Mode::directCall, "s1", {.call = callWith(CallStatus::failed, true)}, true},
      {"directReplaced",
       Mode::directCall,
       "s1",
       {.call = callWith(CallStatus::connected, true, "s2")},
       true},
      {"directNoCall", Mode::directCall, "s1", {}, true},
      {"directNoId",
       Mode::directCall,
       std::nullopt,
       {.call = callWith(CallStatus::connected, true)},
       true},
      {"groupSharing",
       Mode::groupCall,
       "r1",
       {.group = groupWith(GroupCallRoomStatus::active), .groupHasRemoteScreen = true},
       false},
      {"groupReleased",
       Mode::groupCall,
       "r1",
       {.group = groupWith(GroupCallRoomStatus::active)},
       true},
      {"groupEnded",
       Mode::groupCall,
       "r1",
       {.group = groupWith(GroupCallRoomStatus::ended), .groupHasRemoteScreen = true},
       true},
      {"groupFailed",
       Mode::groupCall,
       "r1",
       {.group = groupWith(GroupCallRoomStatus::failed), .groupHasRemoteScreen = true},
       true},
      {"groupUnknownRoom",
       Mode::groupCall,
       "r9",
       {.group = groupWith(GroupCallRoomStatus::active), .groupHasRemoteScreen = true},
       true},
      {"groupNoId",
       Mode::groupCall,
       std::nullopt,
       {.group = groupWith(GroupCallRoomStatus::active), .groupHasRemoteScreen = true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool direct = c.mode == Mode::directCall;
    EXPECT_EQ(screenShareViewerShouldClose(c.mode, direct ? c.id : std::nullopt,
                                           direct ? std::nullopt : c.id, c.inputs),
              c.closes);
  }
}

TEST(ScreenShareViewer, PopsItselfAfterAnUpdateThatEndsTheShareAndAtOnceOnTheBackArrow) {
  QPointer<ScreenShareViewerPage> page =
      new ScreenShareViewerPage(nullptr, "Ana", Mode::directCall, "s1", std::nullopt);
  page->show();
  EXPECT_EQ(page->titleLabel()->toolTip(), "Ana screen share");
  EXPECT_EQ(page->hintLabel()->text(), "Pinch or scroll to zoom");
  int pops = 0;
  QObject::connect(page, &ScreenShareViewerPage::popped, [&] { ++pops; });
  page->update({.call = callWith(CallStatus::connected, true)});
  QCoreApplication::processEvents();
  ASSERT_TRUE(page);
  page->update({.call = callWith(CallStatus::ended, true)});
  ASSERT_TRUE(zt::testing::pumpUntil([&] { return page.isNull(); }));
  EXPECT_EQ(pops, 1);

  QPointer<ScreenShareViewerPage> mobile =
      new MobileScreenShareViewerPage(nullptr, "Bo", Mode::groupCall, std::nullopt, "r1");
  mobile->show();
  EXPECT_EQ(mobile->hintLabel()->text(), "Pinch to zoom");
  mobile->backButton()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(mobile.isNull());
}

void wheel(QWidget& target, int notches) {
  const QPointF at = QRectF(target.rect()).center();
  QWheelEvent event(at, target.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&target, &event);
}

TEST(ScreenShareViewer, ZoomStaysWithinEachViewsBounds) {
  platform::qt::VideoFrameSink sink;
  ScreenShareViewerPage viewer(&sink, "Ana", Mode::directCall, "s1", std::nullopt);
  ScreenSharePreview group(ScreenSharePreviewKind::groupRemote, &sink, "Ana", "r1");
  ScreenSharePreview mobileGroup(ScreenSharePreviewKind::mobileGroup, &sink, "Ana", "r1");
  ScreenSharePreview floating(ScreenSharePreviewKind::floatingDirect, &sink, "Ana", "s1");
  struct Case {
    const char* name;
    VideoFrameView* view;
    double maximum;
  };
  for (const Case& c :
       {Case{"viewer", viewer.video(), 5.0}, Case{"group", group.video(), 3.0},
        Case{"mobileGroup", mobileGroup.video(), 3.0}, Case{"floating", floating.video(), 1.0}}) {
    SCOPED_TRACE(c.name);
    c.view->resize(400, 300);
    wheel(*c.view, 2);
    EXPECT_GT(c.view->zoom(), c.maximum > 1 ? 1.0 : 0.0);
    wheel(*c.view, 40);
    EXPECT_DOUBLE_EQ(c.view->zoom(), c.maximum);
    wheel(*c.view, -80);
    EXPECT_DOUBLE_EQ(c.view->zoom(), 1.0);
  }
}

class Previews : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ScreenShareViewerPage*>(w)) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  platform::qt::VideoFrameSink sink;
};

TEST_F(Previews, TheOneToOneCardsOpenTheirViewerFromATapAnywhere) {
  for (auto kind : {ScreenSharePreviewKind::floatingDirect, ScreenSharePreviewKind::mobileDirect}) {
    ScreenSharePreview preview(kind, &sink, "Ana", "s1");
    preview.resize(300, preview.height());
    preview.show();
    EXPECT_EQ(preview.label()->text().endsWith("Ana is sharing screen"), true);
    QTest::mouseClick(&preview, Qt::LeftButton, {}, QPoint(40, 60));
    ASSERT_NE(preview.viewer(), nullptr);
    EXPECT_EQ(preview.viewer()->mode(), Mode::directCall);
    EXPECT_EQ(qobject_cast<MobileScreenShareViewerPage*>(preview.viewer()) != nullptr,
              kind == ScreenSharePreviewKind::mobileDirect);
    // Its own session: a viewer of another call would close.
    preview.viewer()->update({.call = callWith(CallStatus::connected, true, "s1")});
    QCoreApplication::processEvents();
    EXPECT_NE(preview.viewer(), nullptr);
  }
  EXPECT_EQ(ScreenSharePreview(ScreenSharePreviewKind::floatingDirect, &sink, "A", "s").height(),
            200);
  EXPECT_EQ(ScreenSharePreview(ScreenSharePreviewKind::mobileDirect, &sink, "A", "s").height(),
            180);
}

TEST_F(Previews, TheGroupCardsOpenTheirViewerOnlyFromTheFullScreenControl) {
  for (auto kind : {ScreenSharePreviewKind::groupRemote, ScreenSharePreviewKind::mobileGroup}) {
    ScreenSharePreview preview(kind, &sink, "Bo", "r1", [](QPointF) {});
    preview.resize(320, 220);
    preview.show();
    EXPECT_TRUE(preview.label()->text().endsWith("Bo screen share"));
    QTest::mouseClick(&preview, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(preview.viewer(), nullptr);
    auto* button = qobject_cast<QPushButton*>(preview.fullScreenControl());
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_NE(preview.viewer(), nullptr);
    EXPECT_EQ(preview.viewer()->mode(), Mode::groupCall);
  }
}

TEST_F(Previews, ADragReportsEveryDistanceToTheHostAndNoCallbackLeavesItAlone) {
  for (auto kind : {ScreenSharePreviewKind::floatingDirect, ScreenSharePreviewKind::groupRemote}) {
    QPointF moved;
    int reports = 0;
    ScreenSharePreview preview(kind, &sink, "Ana", "id", [&](QPointF d) {
      moved += d;
      ++reports;
    });
    preview.resize(300, 200);
    preview.show();
    QTest::mousePress(&preview, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(&preview, QPoint(60, 55));
    QTest::mouseMove(&preview, QPoint(90, 80));
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, QPoint(90, 80));
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(moved, QPointF(40, 30));
    // A drag is not a tap.
    EXPECT_EQ(preview.viewer(), nullptr);
  }
  ScreenSharePreview still(ScreenSharePreviewKind::groupRemote, &sink, "Ana", "r1");
  still.resize(300, 200);
  still.show();
  const QPoint before = still.pos();
  QTest::mousePress(&still, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(&still, QPoint(90, 90));
  QTest::mouseRelease(&still, Qt::LeftButton, {}, QPoint(90, 90));
  EXPECT_EQ(still.pos(), before);
}

TEST_F(Previews, Screenshots) {
  // A 160x90 test card: colour bars.
  auto rgba = std::make_shared<std::vector<unsigned char>>(160 * 90 * 4);
  const QColor bars[] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                         Qt::magenta, Qt::red,    Qt::blue};
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      const QColor c = bars[x * 7 / 160];
      unsigned char* p = rgba->data() + (y * 160 + x) * 4;
      p[0] = static_cast<unsigned char>(c.red());
      p[1] = static_cast<unsigned char>(c.green());
      p[2] = static_cast<unsigned char>(c.blue());
      p[3] = 255;
    }
  sink.offerRgbaFrame(160, 90, rgba->data(), rgba);
  ASSERT_TRUE(zt::testing::pumpUntil([&] { return sink.framesDelivered() == 1; }));

  QWidget host;
  host.resize(700, 480);
  host.setStyleSheet(QStringLiteral("background: #E5E7EB;"));
  auto* floating =
      new ScreenSharePreview(ScreenSharePreviewKind::floatingDirect, &sink, "Ana", "s1", {}, &host);
  floating->setGeometry(10, 10, 320, 200);
  auto* group =
      new ScreenSharePreview(ScreenSharePreviewKind::groupRemote, &sink, "Bo", "r1", {}, &host);
  group->setGeometry(350, 10, 320, 220);
  auto* mobile =
      new ScreenSharePreview(ScreenSharePreviewKind::mobileDirect, &sink, "Cy", "s1", {}, &host);
  mobile->setGeometry(10, 250, 320, 180);
  auto* mobileGroup =
      new ScreenSharePreview(ScreenSharePreviewKind::mobileGroup, &sink, "Di", "r1", {}, &host);
  mobileGroup->setGeometry(350, 250, 320, 200);
  host.show();
  zt::testing::saveScreenshot(host, "screen_share_previews.png");

  ScreenShareViewerPage* viewer = floating->openViewer();
  viewer->resize(800, 500);
  viewer->video()->setZoom(2.0);
  zt::testing::saveScreenshot(*viewer, "screen_share_viewer.png");
  EXPECT_FALSE(viewer->video()->frameRect().isEmpty());
}

}  // namespace
}  // namespace zt::app
