#pragma once
// Export and import of the whole chat, behind the settings screens' commands. Both derive a key
// from the passphrase (many iterations) and read or write whole files, so the store work runs
// on the settings writer, off the core loop, in order with the chat's own store writes. The
// passphrase is never logged.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "platform/state/action.h"

namespace zt::app {

namespace asio = boost::asio;

// Writes the chat, encrypted under the passphrase, to `path`. A blank passphrase fails with
// "Passphrase must not be empty." and writes nothing.
class ExportChatArchiveAction : public platform::state::GlobalAction {
 public:
  ExportChatArchiveAction(std::filesystem::path path, std::string passphrase)
      : _path(std::move(path)), _passphrase(std::move(passphrase)) {}

  asio::awaitable<void> reduce();

 private:
  std::filesystem::path _path;
  std::string _passphrase;
};

// Reads an exported file into the stores, then rebuilds the chat state from them. A failure
// (blank or wrong passphrase, damaged or foreign file) ends the action before any reload and
// leaves the stores as they were.
class ImportChatArchiveAction : public platform::state::GlobalAction {
 public:
  ImportChatArchiveAction(std::filesystem::path path, std::string passphrase)
      : _path(std::move(path)), _passphrase(std::move(passphrase)) {}

  asio::awaitable<void> reduce();

 private:
  std::filesystem::path _path;
  std::string _passphrase;
};

}  // namespace zt::app
