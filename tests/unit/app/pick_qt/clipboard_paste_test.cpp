// The clipboard pick end to end: the real clipboard read on the Qt thread, the pick running on
// a core loop of its own, the BMP conversion on the picker's worker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <chrono>
#include <future>
#include <memory>

#include "app/provider/pick/pick_file_action.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/util/native/native_providers.h"
#include "platform/async/event_loop.h"
#include "platform/qt/clipboard/qt_clipboard_service.h"
#include "platform/state/container.h"
#include "tests/unit/app/native/fake_screen_context.h"
#include "tests/unit/platform/qt/clipboard_test_support.h"

namespace zt::app {
namespace {

using platform::qt::testing::decoded;
using platform::qt::testing::samplePicture;
using ::testing::MatchesRegex;

// Two threads take part: the test body runs on the Qt thread, while the pick runs on the core
// loop. The clipboard must be filled before paste(), and the selection read after it.
class ClipboardPasteTest : public ::testing::Test {
 protected:
  // The application object has to exist before a test touches QGuiApplication::clipboard().
  static void SetUpTestSuite() { platform::qt::testing::ensureQtApplication(); }

  void SetUp() override {
    container = std::make_unique<platform::state::Container>(
        core, std::vector<platform::state::Override>{clipboardServiceProvider.overrideWithValue(
                  std::shared_ptr<platform::clipboard::ClipboardService>(
                      std::make_shared<platform::clipboard::QtClipboardService>()))});
    // Started only after the container is complete, so no work runs on the loop while the
    // container is still being set up.
    core.start();
  }
  // The loop stops first, so that nothing running on it can still use the container being freed.
  // The clipboard is shared by the whole process and would otherwise carry its content into the
  // next test.
  void TearDown() override {
    core.shutdown();
    container.reset();
    QGuiApplication::clipboard()->clear();
  }

  // What the paste shortcut does: the clipboard pick, dispatched from the Qt thread.
  void paste() {
    auto screen = std::make_shared<testing::FakeScreenContext>();
    std::future<void> done =
        container->submit(PickFileAction(FilePickerOption::clipboard, std::move(screen)));
    // Waiting with get() alone would block the Qt thread, which the clipboard read needs, and the
    // pick would never end. The zero timeout merely polls; events are then processed for up to
    // about 20 ms a round.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Rethrows an exception from the pick, so a failed paste fails the test here.
    done.get();
  }

  // The send selection once the paste has ended (the notifier exists by then).
  SendSelection selection() const { return *container->snapshot(selectedSendingFilesProvider); }

  // Declared before the container, which refers to it, and therefore destroyed after it.
  platform::EventLoop core{"zt-core-paste-test"};
  std::unique_ptr<platform::state::Container> container;
};

const char* const kImageName = "clipboard_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}\\.png";

// Hands over a picture rather than encoded bytes, so the PNG encoding happens on the way to the
// selection.
TEST_F(ClipboardPasteTest, ACopiedPictureBecomesAPngInTheSendSelection) {
  QGuiApplication::clipboard()->setImage(samplePicture());
  paste();
  const SendSelection files = selection();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].name, MatchesRegex(kImageName));
  EXPECT_EQ(files[0].fileType, common::FileType::image);
  ASSERT_TRUE(files[0].bytes);
  EXPECT_EQ(files[0].size, static_cast<std::int64_t>(files[0].bytes->size()));
  EXPECT_EQ((*files[0].bytes)[0], 0x89);
  // Decoding may yield another pixel format than the sample has, so both are compared as RGB32.
  EXPECT_EQ(decoded(*files[0].bytes).convertToFormat(QImage::Format_RGB32), samplePicture());
}

TEST_F(ClipboardPasteTest, ACopiedBmpIsConvertedToPng) {
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  samplePicture().save(&buffer, "BMP");
  auto* mime = new QMimeData;
  mime->setData("image/bmp", bmp);
  // The clipboard takes ownership of the mime object, so it is not deleted here. It offers
  // "image/bmp" alone, which leaves no ready PNG to pick up.
  QGuiApplication::clipboard()->setMimeData(mime);
  paste();
  const SendSelection files = selection();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].name, MatchesRegex(kImageName));
  ASSERT_TRUE(files[0].bytes);
  // A BMP left as it was would begin with 0x42; 0x89 shows that the conversion took place, and the
  // next check that the picture survived it.
  EXPECT_EQ((*files[0].bytes)[0], 0x89);
  EXPECT_EQ(decoded(*files[0].bytes).convertToFormat(QImage::Format_RGB32), samplePicture());
}

// The text is stored as bytes in the selection; no file is written for it by the test.
TEST_F(ClipboardPasteTest, CopiedTextBecomesATextFile) {
  QGuiApplication::clipboard()->setText("see you at 5");
  paste();
  const SendSelection files = selection();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileType, common::FileType::text);
  EXPECT_EQ(files[0].bytes, platform::bytesOf("see you at 5"));
}

}  // namespace
}  // namespace zt::app
