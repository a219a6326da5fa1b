#pragma once
// What the benches that relay WebRTC offers to an instance host share: a real offer
// description, the instance started with the native core and a loopback test signaling server
// stored, and the count of relayed offers it refused.

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/signaling/test_signaling_server.h"

namespace zt::bench {

// A real offer description of a data-channel connection, as a sender's webrtcbin makes it
// (compressed, as relayed). Made in this process, before any rig.
std::string realOfferSdp();

// zt_instance_host on the rig's host under a desktop session's 1,024-descriptor limit, with
// the native core, `server` as its signaling server and --accept-offers; `args` are added
// (--config, --alias, ...). Returned once it has joined the server under `alias`; null, with
// its output printed, when it did not. ICE stays on the namespace's addresses (the setting is
// inherited by whatever this process starts from then on).
std::unique_ptr<testing::Instance> startRelayTarget(testing::NetnsRig& rig, int host,
                                                    const testing::TestSignalingServer& server,
                                                    const std::string& alias,
                                                    const std::vector<std::string>& args);

// The last "(N refused so far)" the instance logged; refusals are logged at the first and at
// each power of ten.
long refusedSoFar(const std::string& log);

}  // namespace zt::bench
