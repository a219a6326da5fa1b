// Plays one UI role against libzentrove_core.so from a script, one command per line, and
// prints one line per outcome, so that two drivers can stand for two devices:
//   keypair                          a new key pair ("KEYPAIR ok <public key line>")
//   connect <uri> <alias>            joins a signaling server with a new key and prints each
//                                    server message ("MESSAGE <index>") until the stream ends
// Usage: zt_core_driver <library path> <script file>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/core_api/native_core.h"

namespace asio = boost::asio;
using namespace zt;

namespace {

std::string firstKeyLine(const std::string& pem) {
  std::istringstream lines(pem);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

asio::awaitable<void> runScript(std::istream& script) {
  app::NativeCoreApi& api = app::NativeCore::instance().api();
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty() || command[0] == '#') continue;
    try {
      if (command == "keypair") {
        const core::KeyPair pair = co_await api.cryptoGenerateKeyPair();
        std::cout << "KEYPAIR ok " << firstKeyLine(pair.publicKey) << std::endl;
      } else if (command == "connect") {
        std::string uri;
        std::string alias;
        words >> uri >> alias;
        const core::KeyPair pair = co_await api.cryptoGenerateKeyPair();
        // Held until the stream ends: the core closes a connection nobody holds.
        auto held = std::make_shared<std::optional<app::TlSignalingConnection>>();
        auto messages = api.webrtcConnect(
            uri, {alias, "2.1", "Linux", core::SignalingDeviceType::Headless}, pair.privateKey,
            [held](app::TlSignalingConnection connection) {
              std::cout << "CONNECTION " << connection.handle().number() << std::endl;
              *held = std::move(connection);
            });
        while (auto message = co_await messages.next()) {
          std::cout << "MESSAGE " << message->index() << std::endl;
        }
        held->reset();
        std::cout << "CONNECT ended" << std::endl;
      } else {
        std::cout << "UNKNOWN " << command << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "ERROR " << command << ": " << e.what() << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zt_core_driver <library path> <script file>\n";
    return 2;
  }
  std::ifstream script(argv[2]);
  if (!script) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    app::NativeCoreLoadOptions options;
    options.firstCandidate = argv[1];
    app::NativeCore::instance().init(options);
  } catch (const std::exception& e) {
    std::cout << "LOAD failed: " << e.what() << std::endl;
    return 1;
  }
  std::cout << "LOAD ok" << std::endl;
  asio::io_context loop;
  asio::co_spawn(loop, runScript(script), asio::detached);
  loop.run();
  std::cout << "DONE" << std::endl;
  return 0;
}
