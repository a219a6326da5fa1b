#pragma once
// A signaling server for tests, on 127.0.0.1 only, on a thread of its own. A client joins with
// its description as base64url JSON in `?d=`, gets a fresh UUID, a HELLO with the peers already
// there, and JOIN/UPDATE/LEFT of the others; OFFER and ANSWER go to their target with the
// sender as `peer`, or ERROR 404 back when the target is unknown. The path picks a fault mode:
//   /close-before-hello   upgrade, then close at once
//   /join-before-hello    a JOIN of a made-up peer, then the HELLO
//   /junk                 broken frames around the HELLO (not JSON, unknown type, two values,
//                         a binary frame), then a JOIN of a made-up peer
//   /many-before-hello/N  N JOINs of made-up peers, then the HELLO
//   /silent               upgrade, then nothing
// Any other path is the normal server.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt::testing {

struct TestCa;

class TestSignalingServer {
 public:
  // Plain ws when `ca` is null; wss with the CA's server certificate otherwise.
  explicit TestSignalingServer(const TestCa* ca = nullptr);
  ~TestSignalingServer();
  TestSignalingServer(const TestSignalingServer&) = delete;
  TestSignalingServer& operator=(const TestSignalingServer&) = delete;

  std::uint16_t port() const;
  // ws://127.0.0.1:<port><path>, or wss://<host>:<port><path> with TLS.
  std::string url(const std::string& path = "/v1/ws", const std::string& host = "") const;

  // What the clients did so far (safe from any thread).
  int pingsReceived() const;
  std::vector<std::string> textFramesReceived() const;
  std::size_t connectedClients() const;
  // The descriptions (JSON text, with "id") of the joined clients, in joining order.
  std::vector<std::string> joinedClients() const;
  // Closes every client's socket from the server's side.
  void closeAll();
  // Relays `count` OFFERs carrying `sdp` to the joined client of that alias, each from a
  // made-up peer of its own, as that many other clients would send them.
  void relayOffers(const std::string& alias, int count, const std::string& sdp);
  // Closes the sockets of the clients that joined under `alias`.
  void closeClient(const std::string& alias);

 private:
  struct Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace zt::testing
