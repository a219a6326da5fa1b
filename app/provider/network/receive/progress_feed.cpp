#include "app/provider/network/receive/progress_feed.h"

#include <boost/asio/steady_timer.hpp>

namespace zt::app {

namespace asio = boost::asio;

void ProgressChanges::add(const ProgressChange& change) {
  if (!change.fileId) {
    values.erase(change.sessionId);
    removedSessions.insert(change.sessionId);
    return;
  }
  values[change.sessionId][*change.fileId] = change.value;
}

void ProgressChanges::applyTo(ProgressValues& view) const {
  for (const std::string& session : removedSessions) view.erase(session);
  for (const auto& [session, files] : values) {
    auto& into = view[session];
    for (const auto& [file, value] : files) into[file] = value;
  }
}

struct ProgressFeed::Pending {
  Pending(asio::any_io_executor executor, Sink sink, std::chrono::milliseconds frame)
      : timer(std::move(executor)), sink(std::move(sink)), frame(frame) {}
  asio::steady_timer timer;
  Sink sink;
  std::chrono::milliseconds frame;
  ProgressChanges changes;
  bool scheduled = false;
  bool stopped = false;
};

ProgressFeed::ProgressFeed(ProgressNotifier& notifier, asio::any_io_executor executor, Sink sink,
                           std::chrono::milliseconds frame)
    : _notifier(notifier),
      _pending(std::make_shared<Pending>(std::move(executor), std::move(sink), frame)) {
  _listener = _notifier.addListener([pending = _pending](const ProgressChange& change) {
    pending->changes.add(change);
    if (pending->scheduled) return;
    pending->scheduled = true;
    pending->timer.expires_after(pending->frame);
    pending->timer.async_wait([pending](const boost::system::error_code&) {
      pending->scheduled = false;
      if (pending->stopped) return;
      ProgressChanges batch = std::exchange(pending->changes, {});
      pending->sink(std::move(batch));
    });
  });
}

ProgressFeed::~ProgressFeed() {
  _notifier.removeListener(_listener);
  _pending->stopped = true;
  _pending->timer.cancel();
}

}  // namespace zt::app
