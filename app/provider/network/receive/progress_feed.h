#pragma once
// Hands a view the progress of a ProgressNotifier as changes, at most one batch per frame (the
// first change after a quiet frame at once): a batch holds the latest value of each file
// announced since the last batch and the sessions removed meanwhile. The work per announcement and
// per batch follows what changed, never the number of files of the sessions. Lives on the
// notifier's loop.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "app/provider/network/receive/progress_notifier.h"

namespace zt::app {

// A view's copy of the progress: session id -> file id -> value 0..1. Hashed: a view holds an
// entry for every file of a session of 10,000.
using ProgressValues = std::unordered_map<std::string, std::unordered_map<std::string, double>>;

struct ProgressChanges {
  ProgressValues values{};
  // Removed before the values above were announced.
  std::set<std::string> removedSessions{};

  bool empty() const { return values.empty() && removedSessions.empty(); }
  void add(const ProgressChange& change);
  // Brings a view's copy up to date.
  void applyTo(ProgressValues& view) const;
};

class ProgressFeed {
 public:
  using Sink = std::function<void(ProgressChanges)>;
  // About one screen refresh: a view never redraws progress more often than it can show it.
  static constexpr std::chrono::milliseconds kFrame{16};

  // Listens from now on; sink runs on executor, which must be the notifier's loop.
  ProgressFeed(ProgressNotifier& notifier, boost::asio::any_io_executor executor, Sink sink,
               std::chrono::milliseconds frame = kFrame);
  ~ProgressFeed();

  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

 private:
  struct Pending;
  ProgressNotifier& _notifier;
  std::shared_ptr<Pending> _pending;
  int _listener = 0;
};

}  // namespace zt::app
