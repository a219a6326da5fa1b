/*
 * Builds each next send selection from state() and turns program arguments into such additions.
 * Files with paths pass through appendUnselected, while texts and in-memory images are pushed
 * directly and so are never compared with what is there. LoadSelectionFromArgsAction gathers
 * neighbouring file arguments and adds them before it handles an argument of another kind, which
 * keeps the list in argument order. Clearing the selection also starts the deletion of the
 * pickers' copies on a thread of its own.
 */
#include "app/provider/selection/selected_sending_files_notifier.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/provider/selection/cross_file_converters.h"
#include "common/util/logger.h"
#include "platform/codec/bytes.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

const common::Logger kLog("Zentrove.SelectedSendingFiles");

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// No path is set, as the content lives in bytes; the fresh UUID gives two equal texts different
// names.
CrossFile textFile(const std::string& text) {
  CrossFile file;
  file.name = platform::crypto::generateUuidV4() + ".txt";
  file.fileType = common::FileType::text;
  file.size = static_cast<std::int64_t>(text.size());
  file.bytes = platform::bytesOf(text);
  return file;
}

// What a share JSON asks for; throws MappingError for anything but the expected shape.
struct ShareRequest {
  std::optional<std::string> content;
  std::vector<SharedAttachment> attachments;
};

// A missing or null content or attachment list counts as absent, and null entries in the list are
// skipped. The whole JSON is read before the caller dispatches anything, so a bad last attachment
// means that nothing of the share is added.
ShareRequest readShareJson(const std::string& text) {
  const json::Json value = json::parseJson(text);
  if (!value.is_object()) throw json::MappingError("The share JSON is not an object");
  ShareRequest share;
  if (auto it = value.find("content"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) throw json::MappingError("The share JSON's content is not a text");
    share.content = it->get<std::string>();
  }
  if (auto it = value.find("attachments"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) throw json::MappingError("The share JSON's attachments are not a list");
    for (const json::Json& entry : *it) {
      if (entry.is_null()) continue;
      if (!entry.is_object()) throw json::MappingError("A shared attachment is not an object");
      auto path = entry.find("path");
      auto type = entry.find("type");
      if (path == entry.end() || !path->is_string() || type == entry.end() ||
          !type->is_number_integer()) {
        throw json::MappingError("A shared attachment needs a path and a type");
      }
      share.attachments.push_back(
          SharedAttachment{.path = path->get<std::string>(), .type = type->get<int>()});
    }
  }
  return share;
}

// A path that leads nowhere is a plain false; other errors, such as a denied permission, throw
// with `failure` as the message. status follows links, so a link to a regular file counts as one.
bool existsAs(const std::string& path, fs::file_type wanted, const char* failure) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error(failure, path, ec);
  }
  return status.type() == wanted;
}

}  // namespace

void appendUnselected(SendSelection& selection, SendSelection files) {
  if (selection.empty()) {
    // Taken whole: a hand-over of thousands would otherwise stand twice while it moves over.
    selection = std::move(files);
    return;
  }
  std::unordered_set<std::string> selected;
  selected.reserve(selection.size());
  for (const CrossFile& file : selection) selected.insert(file.path.value_or(""));
  selection.reserve(selection.size() + files.size());
  // `selected` is not extended in this loop: a selection of a with files a, b, b ends as a, b, b.
  // Callers that may pass repeats must drop them first.
  for (CrossFile& file : files) {
    if (!selected.contains(file.path.value_or(""))) selection.push_back(std::move(file));
  }
}

asio::awaitable<SendSelection> AddDirectoryAction::reduce() {
  kLog.info("Reading files in " + _folder);
  auto walking = readDirectoryForSendOffLoop(ref(), _folder);
  std::vector<CrossFile> found = co_await std::move(walking);
  for (const CrossFile& file : found) kLog.info("Add file " + file.name);
  // Only against what was selected before: a walk lists each file once.
  SendSelection next = state();
  appendUnselected(next, std::move(found));
  co_return next;
}

SendSelection AddMessageAction::reduce() {
  SendSelection next = state();
  next.push_back(textFile(_text));
  return next;
}

SendSelection AddBinaryAction::reduce() {
  CrossFile file;
  file.name = _name;
  file.fileType = common::FileType::image;
  file.size = static_cast<std::int64_t>(_bytes.size());
  // The picture serves as its own thumbnail, so the bytes are copied twice.
  file.thumbnail = _bytes;
  file.bytes = _bytes;
  SendSelection next = state();
  next.push_back(std::move(file));
  return next;
}

SendSelection ClearSelectionAction::reduce() {
  ref().dispatchDetached(ClearCacheAction());
  return {};
}

void ClearCacheAction::reduce() {
  // Read before the thread starts: the thread gets its own copy of the list and never uses ref(),
  // which belongs to the core loop.
  const std::vector<std::string> folders = ref().read(pickerCacheFoldersProvider);
  if (folders.empty()) return;
  // Deleting many copies can take a while: a short-lived thread keeps the core loop free.
  std::thread([folders] {
    for (const std::string& folder : folders) {
      // Caught per folder, so a failure in one still lets the next be emptied. An exception
      // leaving the thread function would end the whole process.
      try {
        if (!fs::exists(folder)) continue;
        // Only the entries go; the folder itself stays for later picks.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
          fs::remove_all(entry.path());
        }
      } catch (const std::exception& e) {
        kLog.warning(std::string("Failed to clear cache: ") + e.what());
      }
    }
  }).detach();
}

asio::awaitable<bool> LoadSelectionFromArgsAction::reduce() {
  platform::state::Container& c = ref();
  // Each flag marks the next argument as the option's value, even one starting with "-", unless it
  // is itself an option, as those are tested first. An option at the very end has no effect.
  bool shareNext = false;
  bool textNext = false;
  bool added = false;
  // Consecutive file arguments join one addition, so that the selection (and the prompt that
  // shows it) changes once for a hand-over of many files rather than once per file.
  std::vector<std::string> files;
  // Drops repeats within a batch, which appendUnselected would let through: "a.txt a.txt" adds one
  // file.
  std::unordered_set<std::string> batched;
  const auto addFiles = [&]() -> asio::awaitable<void> {
    if (files.empty()) co_return;
    // exchange leaves `files` empty and ready for the next batch.
    AddFilesAction<std::string> addFile(std::exchange(files, {}),
                                        &CrossFileConverters::convertFile);
    batched.clear();
    co_await c.dispatchAsync(selectedSendingFilesProvider, std::move(addFile));
    added = true;
  };
  for (const std::string& arg : _args) {
    // False right after an option, so "--text notes.txt" adds the words "notes.txt" even if such a
    // file exists.
    const bool plain = !shareNext && !textNext && !arg.empty() && arg.front() != '-';
    if (plain && existsAs(arg, fs::file_type::regular, "Cannot check existence of file")) {
      if (batched.insert(arg).second) files.push_back(arg);
      continue;
    }
    // Whatever this argument is, the files before it go in first: "a.txt --text hi b.txt" gives
    // a.txt, the message, b.txt.
    co_await addFiles();
    if (arg == "--share") {
      shareNext = true;
      continue;
    }
    if (arg == "--text" || arg == "-t") {
      textNext = true;
      continue;
    }
    if (shareNext) {
      shareNext = false;
      ShareRequest share = readShareJson(arg);
      // Trimmed only to test for blank content; the message keeps its outer whitespace, unlike a
      // "--text" value, which is added trimmed.
      if (share.content && !trim(*share.content).empty()) {
        c.dispatch(selectedSendingFilesProvider, AddMessageAction(*share.content));
      }
      AddFilesAction<SharedAttachment> attach(std::move(share.attachments),
                                              &CrossFileConverters::convertSharedAttachment);
      co_await c.dispatchAsync(selectedSendingFilesProvider, std::move(attach));
      added = true;
      continue;
    }
    if (textNext) {
      textNext = false;
      const std::string text = trim(arg);
      if (!text.empty()) {
        c.dispatch(selectedSendingFilesProvider, AddMessageAction(text));
        added = true;
      }
      continue;
    }
    if (plain && existsAs(arg, fs::file_type::directory, "Exists failed")) {
      AddDirectoryAction addFolder(arg);
      co_await c.dispatchAsync(selectedSendingFilesProvider, std::move(addFolder));
      added = true;
    }
  }
  // Files at the end of the arguments have no later argument to trigger their addition.
  co_await addFiles();
  co_return added;
}

}  // namespace zt::app
