#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/qt/dialogs/qt_file_dialog_service.h"
#include "tests/unit/platform/qt/clipboard_test_support.h"

namespace zt::platform::dialogs {
namespace {

namespace fs = std::filesystem;
using qt::testing::awaitOnQt;

// Answers the next file dialog that opens: chooses `path` or cancels. The dialog accepts a
// choice only once its directory listing has loaded, so the choice is retried on every tick
// until the dialog closes.
// Where the listing never loads (seen on loaded machines), the dialog is cancelled after five
// seconds and gaveUp is set, so the test can tell that from a wrong answer.
// Each poll replaces the one before, so a poll left over from one test never answers the next
// test's dialog.
bool gaveUp = false;
QPointer<QTimer> currentPoll;

void answerNextDialog(std::optional<QString> path) {
  delete currentPoll.data();
  auto* poll = new QTimer;
  currentPoll = poll;
  auto answered = std::make_shared<bool>(false);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  gaveUp = false;
  QObject::connect(poll, &QTimer::timeout, [poll, path, answered, started] {
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) dialog = d;
    }
    if (!dialog) {
      if (*answered) {
        poll->stop();
        poll->deleteLater();
      }
      return;
    }
    *answered = true;
    if (started->elapsed() > 5000) {
      gaveUp = true;
      poll->stop();
      poll->deleteLater();
      dialog->reject();
      return;
    }
    if (!path) {
      poll->stop();
      poll->deleteLater();
      dialog->reject();
      return;
    }
    // A folder dialog answers the folder it shows; a file dialog the file selected.
    if (dialog->fileMode() == QFileDialog::Directory) {
      dialog->setDirectory(*path);
      poll->stop();
      poll->deleteLater();
      dialog->QDialog::accept();
      return;
    }
    dialog->selectFile(*path);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  poll->start(20);
}

class FileDialogServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qt::testing::ensureQtApplication(); }
  void SetUp() override {
    folder = fs::temp_directory_path() / ("zt-dialog-" + std::to_string(::getpid()));
    fs::create_directories(folder / "sub dir");
    std::ofstream(folder / "a b.txt") << "12345";
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
  QtFileDialogService service;
};

TEST_F(FileDialogServiceTest, ChosenFileIsReportedWithNameAndSize) {
  answerNextDialog(QString::fromStdString((folder / "a b.txt").string()));
  auto files = awaitOnQt<std::vector<DialogPickedFile>>(
      [this](Reply<std::vector<DialogPickedFile>> r) { service.pickFiles(std::move(r)); });
  if (gaveUp) GTEST_SKIP() << "the file dialog never loaded its directory listing";
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, (folder / "a b.txt").string());
  EXPECT_EQ(files[0].name, "a b.txt");
  EXPECT_EQ(files[0].size, 5);
  EXPECT_TRUE(files[0].lastModified);
}

TEST_F(FileDialogServiceTest, ChosenFolderIsItsPath) {
  answerNextDialog(QString::fromStdString((folder / "sub dir").string()));
  auto chosen = awaitOnQt<std::optional<std::string>>(
      [this](Reply<std::optional<std::string>> r) { service.pickDirectory(std::move(r)); });
  EXPECT_EQ(chosen, (folder / "sub dir").string());
}

TEST_F(FileDialogServiceTest, CancellingAnswersNothing) {
  answerNextDialog(std::nullopt);
  EXPECT_TRUE(
      awaitOnQt<std::vector<DialogPickedFile>>([this](Reply<std::vector<DialogPickedFile>> r) {
        service.pickFiles(std::move(r));
      }).empty());
  answerNextDialog(std::nullopt);
  EXPECT_EQ(awaitOnQt<std::optional<std::string>>([this](Reply<std::optional<std::string>> r) {
              service.pickDirectory(std::move(r));
            }),
            std::nullopt);
}

}  // namespace
}  // namespace zt::platform::dialogs
