#include "app/provider/chat/store/chat_store_file.h"

#include <string>

namespace zt::app::chat_store_file {
namespace fs = std::filesystem;

void writeAtomically(const fs::path& target, std::string_view content) {
  if (std::error_code ec = platform::os::writeAtomically(target, content)) {
    throw fs::filesystem_error("Cannot sync the chat store folder", target.parent_path(), ec);
  }
}

void promote(const fs::path& temp, const fs::path& target) {
  platform::os::renameDurably(temp, target);
}

fs::path setAside(const fs::path& file, std::int64_t epochMillis) {
  fs::path aside = file;
  aside += ".corrupt." + std::to_string(epochMillis);
  platform::os::renameDurably(file, aside);
  return aside;
}

}  // namespace zt::app::chat_store_file
