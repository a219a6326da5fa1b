#pragma once
// Progress of every file of every running transfer, by session and file id. Listeners are told
// at once of a file's first value, of a finish, of a falling value and of steps of 2 % or
// more; smaller rises are stored but announced at most every 400 ms, so views redraw rarely
// without ever missing the latest value. Each announcement names what changed, so a view
// updates that one file instead of reading every file again. A finished file (1.0) is
// announced and then forgotten, as views forget it: its status tells it finished, and a
// session of thousands keeps no entry for each file it has sent.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace zt::app {

// One announced change: a file's new value, or (no file) the whole session removed.
struct ProgressChange {
  const std::string& sessionId;
  const std::string* fileId = nullptr;
  double value = 0;
};

class ProgressNotifier {
 public:
  using Clock = std::chrono::steady_clock;
  using Listener = std::function<void(const ProgressChange&)>;

  explicit ProgressNotifier(std::function<Clock::time_point()> now = Clock::now)
      : _now(std::move(now)) {}

  void setProgress(const std::string& fileId, const std::string& sessionId, double progress);
  // 0 for a file not under way, a finished one too: its status says it finished.
  double getProgress(const std::string& fileId, const std::string& sessionId) const;
  void removeSession(const std::string& sessionId);

  // Returns an id for removeListener.
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  // A file's value and the last one announced (none yet when notifiedAt is unset).
  struct Entry {
    double value = 0;
    double notified = 0;
    std::optional<Clock::time_point> notifiedAt{};
  };
  void notify(const ProgressChange& change);
  void forget(const std::string& fileId, const std::string& sessionId);

  std::function<Clock::time_point()> _now;
  // Hashed, one entry per file: a session of 10,000 files sets each file's value at least twice.
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> _progress;
  std::map<int, Listener> _listeners;
  int _nextListener = 0;
};

}  // namespace zt::app
