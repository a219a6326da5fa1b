/*
 * Queues each dialog request to the Qt thread, opens the modal dialog there and passes the choice
 * to the reply. Chosen paths become byte strings, and files also get their size and modification
 * time from the file system.
 */
#include "platform/qt/dialogs/qt_file_dialog_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <exception>
#include <utility>

namespace zt::platform::dialogs {
namespace {

// Runs fn on the Qt thread; a failure inside goes to the reply instead of the event loop.
template <typename T, typename F>
void onQtThread(Reply<T> reply, F fn) {
  // Queued even when the caller is already on the Qt thread, so the call returns before the dialog
  // opens.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [reply = std::move(reply), fn = std::move(fn)]() mutable {
        T value{};
        std::exception_ptr error;
        try {
          value = fn();
        } catch (...) {
          error = std::current_exception();
        }
        // Called once for success and failure alike; after a failure the value is the default one.
        reply(error, std::move(value));
      },
      Qt::QueuedConnection);
}

// File names are bytes on this system; Qt's text form would lose those that are not UTF-8.
std::string localPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace

DialogPickedFile pickedFileFromPath(const QString& path) {
  const QFileInfo info(path);
  DialogPickedFile file;
  file.path = localPath(info.absoluteFilePath());
  file.name = localPath(info.fileName());
  file.size = info.size();
  // Without a valid modification time the field stays empty rather than holding a made-up date.
  if (const QDateTime modified = info.lastModified(); modified.isValid()) {
    file.lastModified = json::fromEpochMillis(modified.toMSecsSinceEpoch());
  }
  return file;
}

QtFileDialogService::QtFileDialogService(std::function<QWidget*()> parent)
    : _parent(std::move(parent)) {}

void QtFileDialogService::pickFiles(Reply<std::vector<DialogPickedFile>> reply) {
  // Captures this, so the service must outlive the queued job; the parent window is looked up only
  // when the dialog opens.
  onQtThread(std::move(reply), [this] {
    std::vector<DialogPickedFile> files;
    for (const QString& path : QFileDialog::getOpenFileNames(parentWidget())) {
      files.push_back(pickedFileFromPath(path));
    }
    return files;
  });
}

void QtFileDialogService::pickDirectory(Reply<std::optional<std::string>> reply) {
  onQtThread(std::move(reply), [this]() -> std::optional<std::string> {
    const QString folder = QFileDialog::getExistingDirectory(parentWidget());
    // Cancelling yields an empty path, which becomes none here.
    if (folder.isEmpty()) return std::nullopt;
    return localPath(folder);
  });
}

}  // namespace zt::platform::dialogs
