/*
 * Puts pictures, text and file lists on the Qt clipboard and checks what the clipboard service
 * reads back. The fixture wraps each callback-style read in a wait that runs the Qt event loop, so
 * a test can compare plain return values. The clipboard is shared by the whole process, so it is
 * cleared after each test. An absent kind of content reads as nullopt, or as an empty list for
 * files, which keeps it apart from content that is present but empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "platform/qt/clipboard/qt_clipboard_service.h"
#include "tests/unit/platform/qt/clipboard_test_support.h"

namespace zt::platform::clipboard {
namespace {

using dialogs::Reply;
using qt::testing::awaitOnQt;
using qt::testing::decoded;
using qt::testing::samplePicture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return data;
}

Bytes bytesOf(const QByteArray& data) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
               reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

// Runs against the process's real clipboard (offscreen or Xvfb).
class ClipboardServiceTest : public ::testing::Test {
 protected:
  // The application object must exist before the clipboard is first touched.
  static void SetUpTestSuite() { qt::testing::ensureQtApplication(); }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  // The clipboard takes ownership of the mime data, so the tests allocate it with new and never
  // delete it.
  void put(QMimeData* mime) { QGuiApplication::clipboard()->setMimeData(mime); }

  // The wait throws if no reply comes within ten seconds and rethrows an error the service
  // reports, so neither can pass for an empty clipboard.
  std::optional<std::string> text() {
    return awaitOnQt<std::optional<std::string>>(
        [this](Reply<std::optional<std::string>> r) { service.readText(std::move(r)); });
  }
  std::optional<Bytes> image() {
    return awaitOnQt<std::optional<Bytes>>(
        [this](Reply<std::optional<Bytes>> r) { service.readImage(std::move(r)); });
  }
  std::vector<std::string> files() {
    return awaitOnQt<std::vector<std::string>>(
        [this](Reply<std::vector<std::string>> r) { service.readFilePaths(std::move(r)); });
  }

  QtClipboardService service;
};

TEST_F(ClipboardServiceTest, ACopiedPictureComesAsPng) {
  QGuiApplication::clipboard()->setImage(samplePicture());
  EXPECT_EQ(text(), std::nullopt);
  std::optional<Bytes> bytes = image();
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 2u);
  EXPECT_EQ((*bytes)[0], 0x89);
  EXPECT_EQ((*bytes)[1], 0x50);
  // The decoder chooses its own pixel format, and images of different formats compare as unequal,
  // hence the conversion before comparing.
  EXPECT_EQ(decoded(*bytes).convertToFormat(QImage::Format_RGB32), samplePicture());
}

// Data offered as image/bmp comes back byte for byte, whereas a picture set as a QImage is encoded
// to PNG for the reader.
TEST_F(ClipboardServiceTest, EncodedBytesArriveAsCopied) {
  const QByteArray bmp = encoded(samplePicture(), "BMP");
  auto* mime = new QMimeData;
  mime->setData("image/bmp", bmp);
  put(mime);
  EXPECT_EQ(image(), bytesOf(bmp));
}

TEST_F(ClipboardServiceTest, BmpConvertsToTheSamePictureAsPng) {
  const Bytes bmp = bytesOf(encoded(samplePicture(), "BMP"));
  std::optional<Bytes> png = service.convertBmpToPng(bmp);
  ASSERT_TRUE(png);
  EXPECT_EQ((*png)[0], 0x89);
  EXPECT_EQ(decoded(*png).convertToFormat(QImage::Format_RGB32), samplePicture());

  // Five bytes are too few for a BMP header. The failure must show as nullopt, not as an empty
  // byte list.
  const Bytes broken = {0x42, 0x4D, 1, 2, 3};
  EXPECT_EQ(service.convertBmpToPng(broken), std::nullopt);
}

TEST_F(ClipboardServiceTest, TextIsReadAlsoWhenEmpty) {
  QGuiApplication::clipboard()->setText("hello 电脑");
  EXPECT_EQ(text(), "hello 电脑");
  // The text type is offered with no bytes behind it, so the result is an empty string; nullopt
  // would mean that no text was offered.
  auto* mime = new QMimeData;
  mime->setData("text/plain", QByteArray());
  put(mime);
  EXPECT_EQ(text(), "");
}

TEST_F(ClipboardServiceTest, CopiedFilesAreFilesNotText) {
  auto* mime = new QMimeData;
  // The web address between the two local files must be skipped without disturbing their order.
  mime->setUrls({QUrl::fromLocalFile("/srv/a b.txt"), QUrl("https://example.invalid/x"),
                 QUrl::fromLocalFile("/srv/c")});
  // Text is offered next to the URLs, yet the file list takes precedence and text() must report
  // none.
  mime->setText("/srv/a b.txt\n/srv/c");
  put(mime);
  EXPECT_EQ(text(), std::nullopt);
  EXPECT_EQ(image(), std::nullopt);
  EXPECT_THAT(files(), ElementsAre("/srv/a b.txt", "/srv/c"));
}

TEST_F(ClipboardServiceTest, AnEmptyClipboardHoldsNothing) {
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(text(), std::nullopt);
  EXPECT_EQ(image(), std::nullopt);
  EXPECT_THAT(files(), IsEmpty());
}

}  // namespace
}  // namespace zt::platform::clipboard
