/*
 * Makes one real offer with a short-lived peer connection on the core runtime and returns its
 * compressed text, which a caller can relay many times. Starting a target blocks in two stages:
 * until the instance prints READY, then until its alias shows in the signaling server's client
 * list. The refusal count is read later from the instance's output as plain text. Nothing is kept
 * here between calls, but starting a target sets an environment variable for the whole process.
 */
#include "bench/offer_relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/src/async/core_runtime.h"
#include "core/src/webrtc/peer_connection.h"
#include "core/src/webrtc/sdp_compression.h"

namespace zt::bench {

namespace {
constexpr int kDesktopDescriptorLimit = 1024;
}  // namespace

std::string realOfferSdp() {
  using namespace zt::core;
  PeerConnectionOptions options;
  options.loopbackIce = true;
  // The coroutine reads options from the lambda object, not from a copy in its own frame, so the
  // lambda is a named local that outlives the get() below.
  auto make = [options]() -> boost::asio::awaitable<std::string> {
    PeerConnectionPair pair = co_await createPeerConnection({}, options);
    // The channel must exist before the offer is made, since an offer describes only what the
    // connection already holds.
    auto channel = pair.connection->createDataChannel("data");
    const std::string sdp = co_await pair.connection->createOffer();
    pair.connection->close();
    co_return compressSdp(sdp);
  };
  auto future =
      boost::asio::co_spawn(CoreRuntime::instance().newStrand(), make(), boost::asio::use_future);
  return future.get();
}

std::unique_ptr<testing::Instance> startRelayTarget(testing::NetnsRig& rig, int host,
                                                    const testing::TestSignalingServer& server,
                                                    const std::string& alias,
                                                    const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  ::setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);
  // The value is soft:hard, here 1024:1024, so the instance finds no higher hard limit to raise
  // its soft one to.
  const std::string limit = "--nofile=" + std::to_string(kDesktopDescriptorLimit) + ":" +
                            std::to_string(kDesktopDescriptorLimit);
  std::vector<std::string> argv = {"prlimit",
                                   limit,
                                   ZT_INSTANCE_HOST,
                                   "--alias",
                                   alias,
                                   "--core",
                                   ZT_CORE_LIBRARY_PATH,
                                   "--signaling",
                                   server.url(),
                                   "--accept-offers"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto instance = rig.start(host, argv);
  if (!instance->waitFor("READY", 30s)) {
    std::fprintf(stderr, "instance did not start:\n%s\n", instance->output().c_str());
    return nullptr;
  }
  // With the quotes in the search text, the alias Ann does not match a client named Anna.
  const std::string named = "\"" + alias + "\"";
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until;) {
    for (const std::string& info : server.joinedClients()) {
      if (info.find(named) != std::string::npos) return instance;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::fprintf(stderr, "instance did not join the signaling server:\n%s\n",
               instance->output().c_str());
  return nullptr;
}

long refusedSoFar(const std::string& log) {
  // From the end: the log of a long run is large.
  const std::size_t at = log.rfind(" refused so far)");
  if (at == std::string::npos) return 0;
  // For "(100 refused so far)" this steps back to the opening bracket; atol then reads 100 and
  // stops at the space.
  const std::size_t open = log.rfind('(', at);
  if (open == std::string::npos) return 0;
  return std::atol(log.c_str() + open + 1);
}

}  // namespace zt::bench
