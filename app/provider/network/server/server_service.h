#pragma once
// Runs the device's one HTTP(S) server: binds the configured port (or another port of the
// program's own range when that one is taken), installs the LAN API and the browser-share
// routes plus those other modules add, and keeps the server's state: absent while stopped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/server/server_state.h"
#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/server/controller/receive_controller.h"
#include "app/provider/network/server/controller/send_controller.h"
#include "app/provider/network/server/server_delegate.h"
#include "app/provider/network/server/server_utils.h"
#include "app/provider/network/server/simple_server.h"
#include "platform/state/notifier.h"

namespace zt::app {

// What a module's routes may bind when a server starts.
struct RouteContext {
  std::string alias{};
  std::string fingerprint{};
  bool https = false;
  int port = 0;
  ServerUtils utils{};
};

// Adds a module's routes (groups, calls) to every server start, after the receive routes.
using RouteInstaller = std::function<void(SimpleServerRouteBuilder&, const RouteContext&)>;

class ServerService : public platform::state::Notifier<std::optional<ServerState>> {
 public:
  // A null delegate stands for NullServerDelegate.
  ServerService(asio::any_io_executor executor, std::shared_ptr<ServerDelegate> delegate,
                ReceiveOptions options = {});
  ~ServerService() override;

  asio::awaitable<std::optional<ServerState>> startServerFromSettings();
  // None when a server already runs. Bind failures propagate; the state stays absent.
  asio::awaitable<std::optional<ServerState>> startServer(std::string alias,
                                                          std::optional<std::string> avatarBase64,
                                                          bool https, int port);
  asio::awaitable<void> stopServer();
  asio::awaitable<std::optional<ServerState>> restartServer(std::string alias, bool https,
                                                            int port);
  void updateProfile(std::string alias, std::optional<std::string> avatarBase64);

  void closeSession(const std::optional<std::string>& sessionId);
  void declineFileRequest(const std::string& sessionId);
  void acceptFileRequest(const std::string& sessionId, ReceiveResponseChannel::Selection names);
  void cancelSession(const std::optional<std::string>& sessionId);

  void addRouteInstaller(RouteInstaller installer);

  static bool shouldUseOwnedPortFallback(int port);

  const ServerUtils& utils() const { return _utils; }
  ProgressNotifier& progress() { return _progress; }
  ServerDelegate& delegate() const { return *_delegate; }

 private:
  std::pair<int, std::shared_ptr<SimpleServer>> bindServer(bool https, int port,
                                                           const ServerSettings& settings);
  void replaceState(std::optional<ServerState> next);

  asio::any_io_executor _executor;
  std::chrono::milliseconds _requestDeadline;
  std::shared_ptr<ServerDelegate> _delegate;
  ProgressNotifier _progress;
  ServerUtils _utils;
  std::unique_ptr<ReceiveController> _receiveController;
  std::unique_ptr<SendController> _sendController;
  std::vector<RouteInstaller> _installers;
};


}  // namespace zt::app
