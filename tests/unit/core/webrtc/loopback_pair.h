/*
 * Joins two peers inside the test process by running a complete offer and answer exchange. Each
 * signaling step is finished with runCore before the next begins, and the answerer's channel comes
 * back through a promise that its callback fulfils. The returned pair carries both connections
 * along with both channels.
 */
#pragma once
// Two peer connections of this process joined over 127.0.0.1, the offerer's channel "data"
// created and the answerer's arrived (both may still be opening).

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/src/webrtc/peer_connection.h"
#include "core/src/webrtc/sdp_compression.h"
#include "tests/unit/core/webrtc/fake_data_channel.h"

namespace zt::core::test {

struct ConnectedPair {
  PeerConnectionPair offerer;
  PeerConnectionPair answerer;
  std::shared_ptr<DataChannel> offererChannel;
  std::shared_ptr<DataChannel> answererChannel;
  std::string offerSdp;
};

inline PeerConnectionOptions loopbackOptions() {
  PeerConnectionOptions options;
  options.loopbackIce = true;
  return options;
}

inline ConnectedPair connectLoopbackPair() {
  using namespace std::chrono_literals;
  ConnectedPair pair;
  pair.offerer = runCore(createPeerConnection({}, loopbackOptions()));
  pair.answerer = runCore(createPeerConnection({}, loopbackOptions()));
  // Shared because the handler is stored in the connection and can outlive this function.
  auto arrived = std::make_shared<std::promise<std::shared_ptr<DataChannel>>>();
  // Registered before the answerer sees the offer, so the channel cannot arrive unnoticed.
  pair.answerer.connection->setOnDataChannel(
      [arrived](std::shared_ptr<DataChannel> channel) { arrived->set_value(std::move(channel)); });
  // Created before the offer, which describes a data channel only if one exists by then.
  pair.offererChannel = pair.offerer.connection->createDataChannel("data");
  pair.offerSdp = runCore(pair.offerer.connection->createOffer());
  // Both descriptions travel the way signaling carries them.
  const std::string answer =
      runCore(pair.answerer.connection->createAnswer(decompressSdp(compressSdp(pair.offerSdp))));
  runCore(pair.offerer.connection->setRemoteAnswer(decompressSdp(compressSdp(answer))));
  auto channel = arrived->get_future();
  if (channel.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no channel");
  pair.answererChannel = channel.get();
  return pair;
}

}  // namespace zt::core::test
