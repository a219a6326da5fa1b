#pragma once
// Stand-ins for other devices: one loopback HTTP server records every request (the address the
// test gave each device decides which "device" it was meant for) and answers each route with a
// status and body the test sets. Devices live at 127.0.0.2, 127.0.0.3, ... on its port.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/device.h"
#include "common/model/protocol_version.h"
#include "platform/http/http_server.h"
#include "platform/json/codec.h"

namespace zt::app::testing {

struct PeerRequest {
  std::string path;
  std::string host;  // the device's address as the request was sent
  platform::json::Json body;
};

class RecordingPeers {
 public:
  explicit RecordingPeers(boost::asio::any_io_executor executor)
      : _server(platform::http::HttpServer::bind(std::move(executor), {})) {
    _server.start([this](platform::http::HttpRequest& q, platform::http::HttpResponse& r) {
      return handle(q, r);
    });
  }
  ~RecordingPeers() { _server.close(); }

  // A device of this fingerprint at 127.0.0.<n>.
  common::Device device(std::string fingerprint, int n) const {
    common::Device d;
    d.ip = "127.0.0." + std::to_string(n);
    d.port = _server.port();
    d.https = false;
    d.fingerprint = std::move(fingerprint);
    d.alias = "Peer " + d.fingerprint;
    d.version = std::string(common::kProtocolVersion);
    return d;
  }

  void answer(std::string path, int status, std::string body = "{}") {
    std::lock_guard lock(_mutex);
    _answers[std::move(path)] = {status, std::move(body)};
  }
  std::vector<PeerRequest> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }
  // Hosts that got a request on path, in order.
  std::vector<std::string> hostsOf(const std::string& path) const {
    std::vector<std::string> out;
    for (const PeerRequest& r : requests()) {
      if (r.path == path) out.push_back(r.host);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _requests.clear();
  }

 private:
  boost::asio::awaitable<void> handle(platform::http::HttpRequest& q,
                                      platform::http::HttpResponse& r) {
    const std::string text = co_await q.readAsString();
    std::pair<int, std::string> reply{200, "{}"};
    {
      std::lock_guard lock(_mutex);
      std::string host = q.headers().get("Host").value_or("");
      host = host.substr(0, host.find(':'));
      _requests.push_back(
          {q.path(), host,
           text.empty() ? platform::json::Json() : platform::json::Json::parse(text)});
      if (auto it = _answers.find(q.path()); it != _answers.end()) reply = it->second;
    }
    co_await r.send(reply.first, "application/json", reply.second);
  }

  platform::http::HttpServer _server;
  mutable std::mutex _mutex;
  std::map<std::string, std::pair<int, std::string>> _answers;
  std::vector<PeerRequest> _requests;
};

}  // namespace zt::app::testing
