/*
 * Replies inside the call itself, so the code under test gets its answer before the request
 * returns and no event loop is needed for it. The selection turns what it receives into text lines
 * that a test can compare in order.
 */
#pragma once
// Dialogs, clipboard and selection that answer from fields set by the test, at once, and
// record what they were asked.

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/pick/send_selection_target.h"
#include "platform/qt/clipboard/clipboard_service.h"
#include "platform/qt/dialogs/file_dialog_service.h"

namespace zt::app::testing {

using platform::Bytes;
using platform::dialogs::DialogPickedFile;

class FakeFileDialogs final : public platform::dialogs::FileDialogService {
 public:
  std::vector<DialogPickedFile> files;
  std::optional<std::string> folder;
  // Goes out as the first argument of the reply, with an empty list or no folder as the value, so
  // the files and folder set by the test are not seen.
  std::exception_ptr failure;  // answered instead of a value when set

  void pickFiles(platform::dialogs::Reply<std::vector<DialogPickedFile>> reply) override {
    reply(failure, failure ? std::vector<DialogPickedFile>{} : files);
  }
  void pickDirectory(platform::dialogs::Reply<std::optional<std::string>> reply) override {
    reply(failure, failure ? std::nullopt : folder);
  }
};

class FakeClipboard final : public platform::clipboard::ClipboardService {
 public:
  std::optional<std::string> text;
  std::optional<Bytes> image;
  std::vector<std::string> filePaths;
  std::optional<Bytes> png;  // what a BMP converts to; none: the conversion fails
  // Lists the reads in the order they were made, which shows which kind was tried first.
  // convertBmpToPng() leaves no trace here.
  std::vector<std::string> asked;

  void readText(platform::dialogs::Reply<std::optional<std::string>> reply) override {
    asked.push_back("text");
    reply(nullptr, text);
  }
  void readImage(platform::dialogs::Reply<std::optional<Bytes>> reply) override {
    asked.push_back("image");
    reply(nullptr, image);
  }
  void readFilePaths(platform::dialogs::Reply<std::vector<std::string>> reply) override {
    asked.push_back("files");
    reply(nullptr, filePaths);
  }
  std::optional<Bytes> convertBmpToPng(platform::ByteView) const override { return png; }
};

// Records every addition as one line, in order.
class RecordingSelection final : public SendSelectionTarget {
 public:
  std::exception_ptr addFilesFailure;

  asio::awaitable<void> addFiles(std::vector<DialogPickedFile> picked) override {
    // Throws before the first file is recorded, so a failed call adds no lines.
    if (addFilesFailure) std::rethrow_exception(addFilesFailure);
    for (const DialogPickedFile& file : picked) {
      // A file of 3 bytes gives "file:/a/b.txt|b.txt|3".
      record("file:" + file.path + "|" + file.name + "|" + std::to_string(file.size));
    }
    co_return;
  }
  asio::awaitable<void> addDirectory(std::string path) override {
    record("folder:" + path);
    co_return;
  }
  void addMessage(std::string text) override { record("message:" + text); }
  void addBinary(Bytes bytes, std::string name) override {
    // Adds the line and the bytes under one lock, so the order of binaries matches the order of
    // the "binary:" lines. It cannot call record() here, since that would lock the same mutex
    // again.
    std::lock_guard lock(_mutex);
    _added.push_back("binary:" + name + "|" + std::to_string(bytes.size()));
    binaries.push_back(std::move(bytes));
  }

  std::vector<std::string> added() const {
    std::lock_guard lock(_mutex);
    return _added;
  }
  std::vector<Bytes> binaries;

 private:
  void record(std::string line) {
    std::lock_guard lock(_mutex);
    _added.push_back(std::move(line));
  }
  mutable std::mutex _mutex;
  std::vector<std::string> _added;
};

}  // namespace zt::app::testing
