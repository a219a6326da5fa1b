// The progress page over a fake port: the summary before and after start, the speed from
// 512,000 bytes on, the countdown of a finished session, failures and leaving.

#include "app/pages/transfer/progress_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/widget/custom_progress_bar.h"

namespace zt::app {
namespace {

using common::FileStatus;
using common::SessionStatus;

// Commands are recorded and change nothing in the transfers, so a session moves on only when a
// test calls set(). In the recorded pairs the flag is true for a sending session.
class FakeProgressPort final : public ProgressPagePort {
 public:
  const ChatShellTransfers& transfers() const override { return _transfers; }
  // The new state must be in place before the signal, because the page reads it back through
  // transfers() while handling it.
  void set(ChatShellTransfers transfers) {
    _transfers = std::move(transfers);
    emit transfersChanged();
  }
  void cancelSession(const std::string& id, bool outgoing) override {
    cancels.emplace_back(id, outgoing);
  }
  void closeSession(const std::string& id, bool outgoing) override {
    closes.emplace_back(id, outgoing);
  }
  void retryFile(const std::string& id, const std::string& fileId) override {
    retries.emplace_back(id, fileId);
  }
  void openFile(const std::string& path, common::FileType) override { opened.push_back(path); }
  void openFolder(const std::string& path) override { folders.push_back(path); }
  std::int64_t nowMillis() const override { return now; }

  // A clock that stands still: with a session start of 0 the elapsed time is 10 s, which makes
  // speed and remaining time exact.
  std::int64_t now = 10'000;
  std::vector<std::pair<std::string, bool>> cancels, closes;
  std::vector<std::pair<std::string, std::string>> retries;
  std::vector<std::string> opened, folders;

 private:
  ChatShellTransfers _transfers;
};

SendingFile sendingFile(const std::string& id, std::int64_t size, FileStatus status) {
  return SendingFile{.file = common::FileDto{.id = id, .fileName = id + ".bin", .size = size},
                     .status = status,
                     .path = "/tmp/" + id + ".bin"};
}

// Builds a complete snapshot with one session, "s". Progress is a fraction from 0 to 1 per file
// id; leaving it out gives the session an empty map, as for files that are already finished.
ChatShellTransfers sendSession(SessionStatus status, std::vector<SendingFile> files,
                               std::unordered_map<std::string, double> progress = {}) {
  SendSessionState session{.sessionId = "s", .status = status, .startTime = 0};
  // Files are keyed by id, so two files with the same id would leave just the later one.
  for (auto& f : files) session.files.insert_or_assign(f.file.id, f);
  SendSessions sessions;
  sessions.insert_or_assign("s", session);
  ChatShellTransfers t;
  t.sendSessions = std::make_shared<const SendSessions>(std::move(sessions));
  t.progress["s"] = std::move(progress);
  return t;
}

// Several rounds, so that work queued while an earlier round runs also gets its turn before the
// test reads the page.
void settleProgress() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

TEST(ProgressPageTest, SummaryBeforeStartThenSpeedFrom512000Bytes) {
  FakeProgressPort port;
  // 1,024,000 bytes; a fraction of 0.4999990234375 is 511,999 bytes.
  port.set(sendSession(SessionStatus::sending, {sendingFile("a", 1'024'000, FileStatus::sending)},
                       {{"a", 511'999.0 / 1'024'000}}));
  ProgressPage page(port, "s", false, true);
  // The constructor leaves placeholders, and the session's figures and rows arrive with the first
  // frame. Reading them before settleProgress() would find zeros.
  EXPECT_EQ(page.sizeLine()->text(), QStringLiteral("Size: 0 B / -"));
  EXPECT_EQ(page.countLine()->text(), QStringLiteral("Files: 0 / 0"));
  EXPECT_EQ(page.fileRowCount(), 0);
  settleProgress();  // the first frame
  EXPECT_EQ(page.fileRowCount(), 1);
  EXPECT_EQ(page.titleLabel()->text(), QStringLiteral("Sending files"));
  EXPECT_EQ(page.countLine()->text(), QStringLiteral("Files: 0 / 1"));
  EXPECT_EQ(page.summaryTitle()->text(), QStringLiteral("Total progress (-)"));
  // At 511,999 bytes, one short of the limit, there is neither a speed nor a remaining time, hence
  // the "-" in the title above.
  EXPECT_TRUE(page.speedLine()->isHidden());
  EXPECT_EQ(page.doneButton()->text(), QStringLiteral("Cancel"));

  port.set(sendSession(SessionStatus::sending, {sendingFile("a", 1'024'000, FileStatus::sending)},
                       {{"a", 0.5}}));
  // 512,000 bytes in 10 s: 51,200 B/s, 10 s left.
  EXPECT_FALSE(page.speedLine()->isHidden());
  // KB means 1024 bytes here: 51,200 / 1024 = 50.0. The labels are read without settling because
  // the page follows transfersChanged() directly.
  EXPECT_EQ(page.speedLine()->text(), QStringLiteral("Speed: 50.0 KB/s"));
  EXPECT_EQ(page.summaryTitle()->text(), QStringLiteral("Total progress (0:10)"));
  EXPECT_DOUBLE_EQ(page.overallBar()->value(), 0.5);
  // Finished: its progress is forgotten, the file counts whole.
  port.set(
      sendSession(SessionStatus::sending, {sendingFile("a", 1'024'000, FileStatus::finished)}));
  EXPECT_DOUBLE_EQ(page.overallBar()->value(), 1.0);
  page.detailsButton()->click();
  EXPECT_FALSE(page.details()->isHidden());
  EXPECT_EQ(page.detailsButton()->text(), QStringLiteral("Hide"));
}

// A skipped file is no failure, so it does not keep the countdown from running.
TEST(ProgressPageTest, AFinishedSessionCountsDownAndClosesItself) {
  FakeProgressPort port;
  port.set(sendSession(SessionStatus::finished, {sendingFile("a", 10, FileStatus::finished),
                                                 sendingFile("b", 10, FileStatus::skipped)}));
  ProgressPage page(port, "s", false, true);
  int closed = 0;
  QObject::connect(&page, &ProgressPage::closed, [&closed] { ++closed; });
  settleProgress();
  EXPECT_EQ(page.doneButton()->text(), QStringLiteral("Done (3)"));
  EXPECT_EQ(page.rowStatus(0)->text(), QStringLiteral("Done"));
  EXPECT_EQ(page.rowStatus(1)->text(), QStringLiteral("Skipped"));
  // One tick of a second plus a margin of 100 ms. The second wait brings the total to 3300 ms,
  // just past the third tick, where the page closes.
  QTest::qWait(1100);
  EXPECT_EQ(page.doneButton()->text(), QStringLiteral("Done (2)"));
  QTest::qWait(2200);
  EXPECT_EQ(closed, 1);
  // The session is closed through the port exactly once, besides the closed signal.
  EXPECT_EQ(port.closes, (std::vector<std::pair<std::string, bool>>{{"s", true}}));
}

TEST(ProgressPageTest, FailuresStopTheCountdownAndOfferARetry) {
  FakeProgressPort port;
  port.set(sendSession(
      SessionStatus::finishedWithErrors,
      {sendingFile("a", 10, FileStatus::finished), sendingFile("b", 10, FileStatus::failed)}));
  ProgressPage page(port, "s", false, true);
  settleProgress();
  EXPECT_EQ(page.rowStatus(1)->text(), QStringLiteral("Error"));
  EXPECT_TRUE(page.rowRetry(0)->isHidden());
  ASSERT_FALSE(page.rowRetry(1)->isHidden());
  // The fake only records the retry, so the file remains failed and the error count below is still
  // 1.
  QTest::mouseClick(page.rowRetry(1), Qt::LeftButton);
  EXPECT_EQ(port.retries, (std::vector<std::pair<std::string, std::string>>{{"s", "b"}}));
  EXPECT_EQ(page.errorLine()->text(), QStringLiteral("Error: 1"));
  // Longer than a tick, so a running countdown would already show 2.
  QTest::qWait(1200);
  EXPECT_EQ(page.doneButton()->text(), QStringLiteral("Done (3)"));  // never counts down

  // Everything finished but the session ended with errors: the countdown stops at once.
  port.set(sendSession(
      SessionStatus::finishedWithErrors,
      {sendingFile("a", 10, FileStatus::finished), sendingFile("b", 10, FileStatus::finished)}));
  QTest::qWait(1200);
  EXPECT_FALSE(page.countdownRunning());
  // The plain label, without a number, tells a stopped countdown from one that is held at 3 by a
  // failed file.
  EXPECT_EQ(page.doneButton()->text(), QStringLiteral("Done"));
}

TEST(ProgressPageTest, LeavingASendingSession) {
  FakeProgressPort port;
  port.set(sendSession(SessionStatus::sending, {sendingFile("a", 10, FileStatus::sending)}));
  // With both flags false, leaving asks nothing and cancels nothing: the transfer goes on without
  // the page.
  ProgressPage keepRunning(port, "s", false, false);
  settleProgress();
  int closed = 0;
  QObject::connect(&keepRunning, &ProgressPage::closed, [&closed] { ++closed; });
  keepRunning.back();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(port.cancels.empty());

  ProgressPage closing(port, "s", true, true);
  settleProgress();
  // Three outcomes: false keeps the session, empty means the question was closed without an
  // answer, and true cancels. Only true may leave the page.
  std::optional<bool> answer = false;  // "Continue"
  // Replaces the question to the user, which would otherwise wait for input. The answer is
  // captured by reference, so each assignment below changes the next reply.
  closing.askCancel = [&answer] { return answer; };
  closing.back();
  EXPECT_FALSE(closing.hasLeft());
  answer.reset();  // dismissed
  // During sending this button is "Cancel" and must ask the same question as back().
  closing.doneButton()->click();
  EXPECT_FALSE(closing.hasLeft());
  answer = true;
  closing.doneButton()->click();
  EXPECT_TRUE(closing.hasLeft());
  // One entry for three attempts: the two refused ones must not reach the port.
  EXPECT_EQ(port.cancels, (std::vector<std::pair<std::string, bool>>{{"s", true}}));
}

TEST(ProgressPageTest, ReceivedFilesOpenFromTheirRowUnlessSavedToTheGallery) {
  FakeProgressPort port;
  ReceiveSessionState session{.sessionId = "r",
                              .status = SessionStatus::finished,
                              .destinationDirectory = "/home/me/Downloads"};
  // The offered name and the saved name differ on purpose, so the last check shows that the stored
  // path is opened and not one built from the offered name.
  session.files.insert_or_assign(
      "p", ReceivingFile{.file = {.id = "p", .fileName = "photo.jpg", .size = 5},
                         .status = FileStatus::finished,
                         .desiredName = "holiday.jpg",
                         .path = "/home/me/Downloads/holiday.jpg"});
  session.files.insert_or_assign("g", ReceivingFile{.file = {.id = "g", .fileName = "g.jpg"},
                                                    .status = FileStatus::finished,
                                                    .path = "/gallery/g.jpg",
                                                    .savedToGallery = true});
  ChatShellTransfers t;
  t.receiveSessions.insert_or_assign("r", session);
  port.set(t);
  ProgressPage page(port, "r", false, true);
  // The page gets a size and is shown so that the rows are laid out before the mouse clicks aim at
  // them.
  page.resize(600, 700);
  page.show();
  settleProgress();
  EXPECT_EQ(page.titleLabel()->text(), QStringLiteral("Receiving files"));
  // Row 1 is "g": the test relies on rows following the order of insertion, not the order of the
  // ids.
  EXPECT_EQ(page.rowStatus(1)->text(), QStringLiteral("Saved in Photos"));
  EXPECT_TRUE(page.rowRetry(0)->isHidden());
  // The status label's parent is the row itself. Clicking near its corner hits the row's own area
  // instead of a label or button in it.
  QWidget* first = page.rowStatus(0)->parentWidget();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(page.rowStatus(1)->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  // Both rows were clicked, but the one saved to the gallery opens nothing, even though it has a
  // path.
  EXPECT_EQ(port.opened, std::vector<std::string>{"/home/me/Downloads/holiday.jpg"});
}

}  // namespace
}  // namespace zt::app
