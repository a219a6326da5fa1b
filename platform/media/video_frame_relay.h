#pragma once
// VideoFrameRelay: the frames of whichever connection is the current source, handed to one
// sink that a screen sets. Several connections feed it from their streaming threads; the
// source and the sink may change at any time, from any thread, and outlive the connections.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/media/media_peer.h"

namespace zt::platform::media {

class VideoFrameRelay {
 public:
  // nullptr drops the frames; the sink is called on a streaming thread and must not block.
  void setSink(VideoFrameSink sink) {
    std::lock_guard lock(_mutex);
    _sink = std::move(sink);
  }
  // Frames of other connections than `from` are dropped; none: every frame is.
  void setSource(std::optional<std::string> from) {
    std::lock_guard lock(_mutex);
    _source = std::move(from);
  }
  std::optional<std::string> source() const {
    std::lock_guard lock(_mutex);
    return _source;
  }
  void offer(const std::string& from, std::shared_ptr<const VideoFrame> frame) {
    VideoFrameSink sink;
    {
      std::lock_guard lock(_mutex);
      if (!_source || *_source != from) return;
      sink = _sink;
    }
    ++_passed;
    if (sink) sink(std::move(frame));
  }
  // Frames of the source passed on so far, with or without a sink.
  std::uint64_t passed() const { return _passed; }

 private:
  mutable std::mutex _mutex;
  VideoFrameSink _sink;
  std::optional<std::string> _source;
  std::atomic<std::uint64_t> _passed{0};
};

}  // namespace zt::platform::media
