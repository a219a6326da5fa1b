/*
 * Gathers announced changes in a Pending and hands them to the sink in batches. The listener
 * merges each change and schedules a flush unless one is already due; the flush, posted or run by
 * the timer, empties the batch and starts a new frame. No lock guards this shared state, so
 * announcements, flushes and the destructor belong on one loop.
 */
#include "app/provider/network/receive/progress_feed.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

namespace zt::app {

namespace asio = boost::asio;

void ProgressChanges::add(const ProgressChange& change) {
  // A removal also drops what the batch held for that session: 0.5, a removal, then 0.1 leaves the
  // removal and 0.1, which is why applyTo erases first.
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
    for (const auto& [file, value] : files) {
      // Finished: forgotten, as the notifier forgets it.
      if (value >= 1.0) {
        into.erase(file);
      } else {
        into[file] = value;
      }
    }
    // view[session] creates the entry even when the batch holds just a finish, so an empty one is
    // taken out again.
    if (into.empty()) view.erase(session);
  }
}

struct ProgressFeed::Pending {
  using Clock = std::chrono::steady_clock;
  Pending(asio::any_io_executor executor, Sink sink, std::chrono::milliseconds frame)
      : timer(std::move(executor)), sink(std::move(sink)), frame(frame) {}

  void flush() {
    // Cleared before the sink runs, so a change announced from inside the sink can schedule the
    // next flush.
    scheduled = false;
    if (stopped) return;
    handedOn = Clock::now();
    ProgressChanges batch = std::exchange(changes, {});
    sink(std::move(batch));
  }

  asio::steady_timer timer;
  Sink sink;
  std::chrono::milliseconds frame;
  ProgressChanges changes;
  Clock::time_point handedOn{};
  bool scheduled = false;
  bool stopped = false;
};

ProgressFeed::ProgressFeed(ProgressNotifier& notifier, asio::any_io_executor executor, Sink sink,
                           std::chrono::milliseconds frame)
    : _notifier(notifier),
      _pending(std::make_shared<Pending>(std::move(executor), std::move(sink), frame)) {
  // The callbacks share ownership of Pending and never touch the feed itself, so one still queued
  // may run after the feed is gone.
  _listener = _notifier.addListener([pending = _pending](const ProgressChange& change) {
    pending->changes.add(change);
    if (pending->scheduled) return;
    pending->scheduled = true;
    // The first change after a quiet frame goes at once (after the reports of this turn); later
    // ones wait for the end of the frame.
    if (Pending::Clock::now() - pending->handedOn >= pending->frame) {
      asio::post(pending->timer.get_executor(), [pending] { pending->flush(); });
      return;
    }
    // With a 16 ms frame and a batch handed on at 100 ms, a change at 105 ms waits until 116 ms.
    pending->timer.expires_at(pending->handedOn + pending->frame);
    pending->timer.async_wait([pending](const boost::system::error_code& error) {
      if (error) {
        pending->scheduled = false;
        return;
      }
      pending->flush();
    });
  });
}

ProgressFeed::~ProgressFeed() {
  _notifier.removeListener(_listener);
  // Cancelling can't recall a flush already posted; this flag makes it return without calling the
  // sink.
  _pending->stopped = true;
  _pending->timer.cancel();
}

}  // namespace zt::app
