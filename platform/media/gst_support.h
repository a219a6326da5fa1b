#pragma once
// What the media files share: a bin built from a pipeline description, and the one thread that
// changes pipelines' states.

#include <string>

typedef struct _GstElement GstElement;

namespace boost::asio {
class thread_pool;
}

namespace zt::platform::media {

// A bin with its unlinked pads ghosted; throws with GStreamer's own text when it cannot be built.
GstElement* parseBin(const std::string& description);

// State changes join GStreamer's threads: never on the core loop or a streaming thread. One
// thread, so the steps posted for one pipeline run in order.
boost::asio::thread_pool& statePool();

}  // namespace zt::platform::media
