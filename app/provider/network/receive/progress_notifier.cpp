/*
 * Stores the latest value of each file and decides in setProgress whether listeners hear of it. An
 * entry keeps the announced value apart from the stored one, so small rises add up against the
 * last announcement. Nothing here locks or starts a timer: listeners run inside the call that
 * reports the change.
 */
#include "app/provider/network/receive/progress_notifier.h"

namespace zt::app {

namespace {
constexpr double kMinStep = 0.02;
constexpr std::chrono::milliseconds kMinInterval{400};
}  // namespace

void ProgressNotifier::setProgress(const std::string& fileId, const std::string& sessionId,
                                   double progress) {
  Entry& entry = _progress[sessionId][fileId];
  entry.value = progress;
  const auto now = _now();
  // After 0.50 was announced, 0.51 within 400 ms is just stored, while 0.53 goes out. An unchanged
  // value is announced too, as only a true rise is held back.
  if (entry.notifiedAt && progress < 1.0 && progress > entry.notified &&
      progress - entry.notified < kMinStep && now - *entry.notifiedAt < kMinInterval) {
    return;
  }
  entry.notified = progress;
  entry.notifiedAt = now;
  // The change refers to the caller's strings, so a listener must copy the ids it keeps. The entry
  // is complete by now and isn't used afterwards, since a listener may remove the session.
  notify(ProgressChange{.sessionId = sessionId, .fileId = &fileId, .value = progress});
  if (progress >= 1.0) forget(fileId, sessionId);
}

void ProgressNotifier::forget(const std::string& fileId, const std::string& sessionId) {
  const auto session = _progress.find(sessionId);
  if (session == _progress.end()) return;
  session->second.erase(fileId);
  if (session->second.empty()) _progress.erase(session);
}

double ProgressNotifier::getProgress(const std::string& fileId,
                                     const std::string& sessionId) const {
  const auto session = _progress.find(sessionId);
  if (session == _progress.end()) return 0.0;
  const auto file = session->second.find(fileId);
  return file == session->second.end() ? 0.0 : file->second.value;
}

void ProgressNotifier::removeSession(const std::string& sessionId) {
  _progress.erase(sessionId);
  notify(ProgressChange{.sessionId = sessionId});
}

int ProgressNotifier::addListener(Listener listener) {
  const int id = _nextListener++;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void ProgressNotifier::removeListener(int id) {
  _listeners.erase(id);
}

void ProgressNotifier::notify(const ProgressChange& change) {
  if (_listeners.empty()) return;
  // A listener may remove itself while being called.
  const auto listeners = _listeners;
  // Runs over the copy: a listener removed during this round is still called, and one added waits
  // for the next change.
  for (const auto& [id, listener] : listeners) listener(change);
}

}  // namespace zt::app
