#pragma once
// This device's copies of its groups, one encrypted file per group in the folder `chat_groups`
// beside the chat archive, so that storing or removing a group writes that group alone,
// whatever the others hold. A file is named by its place in the stored order (a counter that
// only grows) and the SHA-256 of the group id: the order and the lookup by id come from the
// folder listing, and nothing is decrypted until the groups are read. The selected group id,
// when there is one, sits in a file of its own. Groups that older versions kept in the chat
// archive move in once (`adopt`).
//
// Calls block and may come from any thread; they run one at a time. A damaged group file is
// logged and set aside as ".corrupt.<ms>" when the groups are read; a failing disk throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/logger.h"
#include "platform/json/codec.h"

namespace zt::app {

class GroupStore {
 public:
  using Visitor = std::function<void(const platform::json::Json& group)>;

  static constexpr std::string_view kFolderName = "chat_groups";
  static constexpr std::string_view kFileExtension = ".ztg";
  static constexpr std::string_view kSelectionFileName = "selected.ztg";
  static constexpr std::string_view kFormat = "zentrove-chat-group";

  // Opens the folder (created when missing); reads only its listing and the selection.
  static std::unique_ptr<GroupStore> initializeAt(std::filesystem::path folder,
                                                  std::string localSecret);

  GroupStore(const GroupStore&) = delete;
  GroupStore& operator=(const GroupStore&) = delete;

  const std::filesystem::path& folder() const { return _folder; }
  std::size_t size() const;

  // Every stored group (Group JSON) in stored order, one decrypted at a time.
  void visit(const Visitor& visitor) const;
  std::vector<platform::json::Json> groups() const;
  // Only while it names a stored group.
  std::optional<std::string> selectedGroupId() const;

  // Replaces the group with the same id in its place, or stores it last.
  void put(const platform::json::Json& group);
  void remove(const std::string& groupId);
  void clearSelection();
  // The list becomes the content, in its order (a repeated id keeps its first place).
  void replaceAll(const std::vector<platform::json::Json>& groups);
  // Groups of an older store: each id not stored before this call is stored, in order; the
  // selection is taken when none is stored.
  void adopt(const std::vector<platform::json::Json>& groups,
             const std::optional<std::string>& selectedGroupId);
  // Groups of an imported archive: each replaces the stored one of its id unless that one has
  // the higher version; the selection is taken when none is stored.
  void merge(const std::vector<platform::json::Json>& groups,
             const std::optional<std::string>& selectedGroupId);

 private:
  struct Entry {
    std::int64_t position = 0;
    std::filesystem::path file;
  };

  GroupStore(std::filesystem::path folder, std::string secret);

  static std::string keyOf(const std::string& groupId);
  void putLocked(const platform::json::Json& group);
  void removeLocked(const std::string& key);
  // The group stored under the key, or nothing when its file cannot be read.
  std::optional<platform::json::Json> readLocked(const std::string& key) const;
  platform::json::Json readFile(const std::filesystem::path& file) const;
  void writeSelectionLocked(const std::optional<std::string>& groupId);

  std::filesystem::path _folder;
  std::string _secret;
  common::Logger _log;
  mutable std::mutex _mutex;
  // By key (the id's hash); reading drops the entries of files set aside.
  mutable std::map<std::string, Entry> _entries;
  std::int64_t _nextPosition = 1;
  std::optional<std::string> _selected;
};

}  // namespace zt::app
