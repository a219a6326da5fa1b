/*
 * Answers clipboard reads by queueing a job to the Qt thread, where one of three plain functions
 * turns the current clipboard content into a value for the reply. Those functions take the content
 * as a parameter and accept null, so they work without a live clipboard. The BMP conversion skips
 * the queue and shares the PNG encoder with the image read.
 */
#include "platform/qt/clipboard/qt_clipboard_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>
#include <exception>
#include <utility>

namespace zt::platform::clipboard {
namespace {

constexpr const char* kEncodedImageFormats[] = {"image/png", "image/jpeg", "image/gif",
                                                "image/bmp"};

// The content pointer belongs to the clipboard, so fn reads it within the queued job and hands
// back a copy. If fn throws, the reply gets the error and a default value.
template <typename T, typename F>
void onQtThread(Reply<T> reply, F fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [reply = std::move(reply), fn = std::move(fn)]() mutable {
        T value{};
        std::exception_ptr error;
        try {
          value = fn(QGuiApplication::clipboard()->mimeData());
        } catch (...) {
          error = std::current_exception();
        }
        // Outside the try, so an exception thrown by the reply cannot cause a second reply.
        reply(error, std::move(value));
      },
      Qt::QueuedConnection);
}

Bytes bytesOf(const QByteArray& data) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data.constData());
  return Bytes(begin, begin + data.size());
}

std::optional<Bytes> encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
  return bytesOf(png);
}

bool holdsLocalFiles(const QMimeData* mime) {
  if (!mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> clipboardText(const QMimeData* mime) {
  // A copied /tmp/a.txt with a file URL beside its text gives none; a copied web address with an
  // https URL still gives its text.
  if (!mime || !mime->hasText() || holdsLocalFiles(mime)) return std::nullopt;
  return mime->text().toStdString();
}

std::optional<Bytes> clipboardImage(const QMimeData* mime) {
  if (!mime) return std::nullopt;
  const QStringList formats = mime->formats();
  for (const char* format : kEncodedImageFormats) {
    if (!formats.contains(QLatin1String(format))) continue;
    // A format that is listed but delivers no bytes is passed over, and the next one is tried.
    if (QByteArray data = mime->data(QLatin1String(format)); !data.isEmpty()) return bytesOf(data);
  }
  if (!mime->hasImage()) return std::nullopt;
  // Image data that does not convert to a QImage becomes a null image, which encodePng answers
  // with none.
  return encodePng(qvariant_cast<QImage>(mime->imageData()));
}

std::vector<std::string> clipboardFilePaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return paths;
}

void QtClipboardService::readText(Reply<std::optional<std::string>> reply) {
  onQtThread(std::move(reply), clipboardText);
}

void QtClipboardService::readImage(Reply<std::optional<Bytes>> reply) {
  onQtThread(std::move(reply), clipboardImage);
}

void QtClipboardService::readFilePaths(Reply<std::vector<std::string>> reply) {
  onQtThread(std::move(reply), clipboardFilePaths);
}

std::optional<Bytes> QtClipboardService::convertBmpToPng(ByteView bmp) const {
  QImage image;
  if (!image.loadFromData(bmp.data(), static_cast<int>(bmp.size()), "BMP")) return std::nullopt;
  return encodePng(image);
}

}  // namespace zt::platform::clipboard
