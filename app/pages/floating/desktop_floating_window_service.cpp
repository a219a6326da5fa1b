/*
 * Keeps one floating window in step with the current call state. syncState stores each new state,
 * then lets the main window take the call, pushes the state to the card and shows it, or hides the
 * card. Window creation is asynchronous: callers wait in a queue until finishCreation or the
 * timeout answers them. Presses on the card return through handleWindowMethod and are carried out
 * by the host. _generation and _createAttempt identify answers that belong to an earlier sync or
 * creation, so that these cannot disturb the present one.
 */
#include "app/pages/floating/desktop_floating_window_service.h"

#include <cmath>
#include <memory>

#include "app/model/floating_call/floating_window_protocol.h"
#include "common/util/logger.h"
#include "platform/json/codec.h"

namespace zt::app {

namespace qt = platform::qt;
namespace proto = floating_protocol;
using platform::json::Json;
using Done = FloatingWindowHost::Done;
using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;

namespace {

const common::Logger kLog("Zentrove.DesktopFloatingWindowService");

QString jsonText(const Json& json) {
  return QString::fromStdString(json.dump());
}

// The argument as a map; anything that is not one counts as an empty map.
Json argumentMap(const QString& argumentJson) {
  const Json parsed = Json::parse(argumentJson.toStdString(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// A missing key and a value of another type both count as absent, so callers have a single case to
// handle.
std::optional<std::string> text(const Json& map, const char* key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool isSaneOffset(FloatingCallOffset offset) {
  // Exactly 0,0 stands for no saved place and leads to a computed corner.
  if (offset.x == 0 && offset.y == 0) return false;
  return std::abs(offset.x) < kFloatingCoordinateBound &&
         std::abs(offset.y) < kFloatingCoordinateBound;  // NaN fails both
}

// An empty or absurdly large display area is refused here, which sends initialFrame on to the
// fixed fallback area.
bool isSaneWindowMetrics(QPoint origin, QSize size) {
  const int bound = int(kFloatingCoordinateBound);
  return std::abs(origin.x()) < bound && std::abs(origin.y()) < bound && size.width() > 0 &&
         size.height() > 0 && size.width() < bound && size.height() < bound;
}

// Having no call and having one in a closing state are treated alike: neither keeps a group call
// from moving to the main window.
bool finishedOrNone(std::optional<CallStatus> status) {
  return !status || *status == CallStatus::declined || *status == CallStatus::ended ||
         *status == CallStatus::failed;
}

}  // namespace

DesktopFloatingWindowService::DesktopFloatingWindowService(qt::SecondaryWindows& windows,
                                                           FloatingWindowHost& host,
                                                           std::chrono::milliseconds createTimeout,
                                                           QObject* parent)
    : QObject(parent), _windows(windows), _host(host) {
  _createTimeout.setSingleShot(true);
  _createTimeout.setInterval(int(createTimeout.count()));
  connect(&_createTimeout, &QTimer::timeout, this, [this] {
    kLog.warning("Creating the floating window timed out");
    // Cleared before the callbacks run, so one that asks again can start a new creation. A window
    // that still arrives for this attempt is closed by finishCreation.
    _creating = false;
    // The list is taken out of the member first, because a callback may call ensureWindow and add
    // to the queue while this loop is walking.
    std::vector<WindowReady> waiting = std::move(_waitingForWindow);
    _waitingForWindow.clear();
    for (auto& ready : waiting)
      ready(std::nullopt, QStringLiteral("Creating the window timed out"));
  });
}

DesktopFloatingWindowService::~DesktopFloatingWindowService() {
  if (_handlerInstalled) _windows.channel().removeHandler(qt::WindowChannel::kMainWindowId);
}

void DesktopFloatingWindowService::initialize() {
  // syncState and forceShowState call this too; the flag makes repeated calls do nothing.
  if (_handlerInstalled) return;
  _handlerInstalled = true;
  _windows.channel().setHandler(
      qt::WindowChannel::kMainWindowId, this,
      [this](const QString& method, const QString& argument, qt::WindowReplyFn reply) {
        handleWindowMethod(method, argument, std::move(reply));
      });
}

// ----- life cycle

void DesktopFloatingWindowService::syncState(DesktopFloatingCallState state) {
  // The handler has to be in place before a window exists, since a new card asks for its state as
  // soon as it runs.
  initialize();
  _current = std::move(state);
  // Outdates the pushes still under way: one sent at generation 4 and answered after this has
  // become 5 no longer shows the window.
  ++_generation;
  // With no call left the marks are dropped, so the next call is handed over even if its id should
  // be the same.
  if (_current.kind == Kind::none) {
    _handedOverSessionId.reset();
    _handedOverRoomId.reset();
  }
  // Ownership comes before the visible flag, because a call taken over by the main window must not
  // also show the card. Each check tests the kind, so at most one of the two applies.
  if (handleDirectMainUiOwnership(_current)) return;
  if (handleGroupMainUiOwnership(_current)) return;
  // A minimised main window shows no conversation, so a call whose conversation it has selected
  // keeps the window its minimising revived (until the user hides it).
  const bool minimisedCall = _current.kind != Kind::none && _current.kind != Kind::message &&
                             _current.preferences.enabled && !_current.preferences.hiddenByUser &&
                             _host.mainWindowMinimized();
  // A direct call with visible false still gets the card if the window is enabled, not hidden by
  // the user and the main window is minimised; a message with the same flags does not.
  if (_current.visible || minimisedCall) {
    pushAndShow();
    return;
  }
  // This asks the host, not the card, which is hidden by the next line in any case.
  if (_current.kind == Kind::none && _host.preferences().hiddenByUser) _host.showWindow();
  hideWindow();
}

// Unlike syncState it looks neither at the visible flag nor at ownership, since the revival after
// minimising needs the card regardless. No call, or a disabled window, still stops it.
void DesktopFloatingWindowService::forceShowState(DesktopFloatingCallState state) {
  if (state.kind == Kind::none || !state.preferences.enabled) return;
  initialize();
  _current = std::move(state);
  ++_generation;
  pushAndShow();
}

// The state goes out first and show follows only on a good reply, so the card does not come up
// with old contents. A failure on the way is logged and not retried.
void DesktopFloatingWindowService::pushAndShow() {
  const std::uint64_t generation = _generation;
  ensureWindow([this, generation](std::optional<qint64> id, QString error) {
    if (!id) {
      kLog.warning("Failed to create floating window", error.toStdString());
      return;
    }
    // Read here and not before ensureWindow, because creation takes time and the card should
    // receive the state that is current once it exists.
    const QString pushed = jsonText(_current.toJson());
    _windows.channel().invoke(
        *id, QString::fromUtf8(proto::kUpdateState.data(), proto::kUpdateState.size()), pushed,
        [this, id, generation](qt::WindowReply reply) {
          if (!reply.ok) {
            kLog.warning("Failed to push floating state", reply.error.toStdString());
            return;
          }
          // A later sync decides whether the window shows.
          if (generation != _generation || _window != id) return;
          try {
            _windows.show(*id);
          } catch (const std::exception& e) {
            kLog.warning("Failed to show floating window", std::string(e.what()));
          }
        },
        this);
  });
}

// Calls back at once if the window exists, else later. Callers share one creation: three syncs
// while it runs leave three entries in the queue and one window, and each entry gets the id or an
// error text.
void DesktopFloatingWindowService::ensureWindow(WindowReady ready) {
  if (_window) {
    ready(_window, QString());
    return;
  }
  _waitingForWindow.push_back(std::move(ready));
  if (_creating) return;
  // The flag, the timer and the attempt number are all set before create is called, so a callback
  // that comes back immediately finds them right.
  _creating = true;
  _createTimeout.start();
  const Json argument = {{"type", std::string(proto::kWindowType)}};
  // Creation can finish after the service is gone; the weak pointer then drops the result.
  QPointer<DesktopFloatingWindowService> self(this);
  const std::uint64_t attempt = ++_createAttempt;
  _windows.create(jsonText(argument), [self, attempt](std::optional<qint64> id, QString error) {
    if (self) self->finishCreation(attempt, id, error);
  });
}

void DesktopFloatingWindowService::finishCreation(std::uint64_t attempt, std::optional<qint64> id,
                                                  QString error) {
  // If attempt 1 times out and attempt 2 is running, a late window from attempt 1 fails the
  // comparison and is closed, leaving attempt 2 undisturbed. The flag covers a late window when no
  // new attempt was made.
  if (attempt != _createAttempt || !_creating) {
    // Given up on already: this window has no caller left.
    if (id) {
      try {
        _windows.close(*id);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  _createTimeout.stop();
  _creating = false;
  if (id) {
    try {
      _windows.setFrame(*id, initialFrame(_current.preferences.offset));
      _windows.setTitle(
          *id, QString::fromUtf8(proto::kWindowTitle.data(), int(proto::kWindowTitle.size())));
      // Set only after frame and title have worked; if either throws, _window stays empty and the
      // waiting callers receive the error text.
      _window = id;
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
      id.reset();
    }
  }
  std::vector<WindowReady> waiting = std::move(_waitingForWindow);
  _waitingForWindow.clear();
  for (auto& ready : waiting) ready(_window, error);
}

// Tries the saved offset, then a corner of the primary display, then a corner of the fixed area if
// the display cannot be read or makes no sense. A saved 120.6,80.2 is rounded to 121,80.
QRect DesktopFloatingWindowService::initialFrame(FloatingCallOffset offset) const {
  if (isSaneOffset(offset))
    return QRect(int(std::lround(offset.x)), int(std::lround(offset.y)), kFloatingWindowWidth,
                 kFloatingWindowHeight);
  try {
    const FloatingDisplay display = _host.primaryDisplay();
    const QPoint origin = display.visiblePosition.value_or(QPoint(0, 0));
    // Without a visible size the full size is used, and without a position the origin is 0,0.
    const QSize size = display.visibleSize.value_or(display.fullSize);
    if (isSaneWindowMetrics(origin, size)) return anchoredRect(origin, size);
  } catch (const std::exception& e) {
    kLog.warning("Failed to compute initial floating frame from primary display",
                 std::string(e.what()));
  }
  return anchoredRect(kFallbackDisplayArea.topLeft(), kFallbackDisplayArea.size());
}

QRect DesktopFloatingWindowService::anchoredRect(QPoint origin, QSize size) const {
  // Puts the card's right edge one margin inside the area: for an area that starts at 100 and is
  // 1000 wide, that edge lies at 1100 less the margin.
  const int left = origin.x() + size.width() - kFloatingWindowWidth - kFloatingWindowMargin;
  // Incoming calls and messages go to the bottom right, the rest to the top right. This is decided
  // at creation, so a card does not change corners when its call is answered.
  const bool low = _current.lifecycle == Lifecycle::incoming || _current.kind == Kind::message;
  const int top = low ? origin.y() + size.height() - kFloatingWindowHeight - kFloatingWindowMargin
                      : origin.y() + kFloatingWindowMargin;
  return QRect(left, top, kFloatingWindowWidth, kFloatingWindowHeight);
}

// The window and its id are kept, so showing it again needs no creation. A failure is only logged
// and the caller's remaining steps still run.
void DesktopFloatingWindowService::hideWindow() {
  if (!_window) return;
  try {
    _windows.hide(*_window);
  } catch (const std::exception& e) {
    kLog.warning("Failed to hide floating window", std::string(e.what()));
  }
}

// Does not wait for the conversation to open, so the callers hide the card whether or not that
// succeeds.
void DesktopFloatingWindowService::handOver(const DesktopFloatingCallState& state) {
  _host.showFromTray();
  _host.popToRoot();
  if (state.openTarget)
    _host.prepareOpenTarget(*state.openTarget, [](auto, std::optional<std::string> error) {
      if (error) kLog.warning("Failed to open the call's conversation", *error);
    });
}

bool DesktopFloatingWindowService::handleDirectMainUiOwnership(
    const DesktopFloatingCallState& state) {
  if (state.kind != Kind::direct || state.lifecycle != Lifecycle::active || !state.sessionId)
    return false;
  // A minimised main window cannot present the call; false lets syncState go on and decide about
  // the card.
  if (_host.mainWindowMinimized()) return false;
  // Each session is brought forward once: syncs for calls a, a and b raise the main window at the
  // first and third, so later updates do not pull it up again. The hiding below is repeated each
  // time.
  if (_handedOverSessionId != state.sessionId) {
    _handedOverSessionId = state.sessionId;
    handOver(state);
  }
  _host.hideWindow();
  hideWindow();
  return true;
}

bool DesktopFloatingWindowService::handleGroupMainUiOwnership(
    const DesktopFloatingCallState& state) {
  if (state.kind != Kind::group || state.lifecycle != Lifecycle::active || !state.roomId)
    return false;
  // A call that is still in progress comes first; the group call waits until that one is declined,
  // ended or has failed.
  if (!finishedOrNone(_host.activeCallStatus())) return false;
  // Kept in a local because room is a pointer obtained from it and is used further down.
  const FloatingGroupCallView rooms = _host.groupCalls();
  const FloatingGroupCallRoom* room = rooms.find(*state.roomId);
  if (!room) return false;
  const std::string own = _host.ownFingerprint();
  // The room counts as under way once somebody else has accepted or joined. With only the own
  // fingerprint joined this stays false and the call is not handed over.
  bool othersIn = false;
  for (const FloatingGroupCallParticipant& p : room->participants)
    if (p.fingerprint != own && (p.joinStatus == FloatingGroupJoinStatus::accepted ||
                                 p.joinStatus == FloatingGroupJoinStatus::joined))
      othersIn = true;
  if (!othersIn) return false;
  if (_host.mainWindowMinimized()) return false;
  if (_handedOverRoomId != state.roomId) {
    _handedOverRoomId = state.roomId;
    handOver(state);
  }
  _host.hideWindow();
  hideWindow();
  return true;
}

void DesktopFloatingWindowService::reviveForMainWindowMinimize() {
  _host.showWindow();
  // The id is cleared before closing, so even if close throws, the next ensureWindow creates a new
  // window instead of using the old one.
  if (const std::optional<qint64> previous = std::exchange(_window, std::nullopt)) {
    try {
      _windows.close(*previous);
    } catch (const std::exception& e) {
      kLog.warning("Failed to close previous floating window before revive", std::string(e.what()));
    }
  }
  // Each delay derives the state afresh, so one that settles late is still caught and a call that
  // has ended by then shows nothing. Later rounds reuse the window of the first.
  for (const int delay : kReviveDelaysMs) {
    after(std::chrono::milliseconds(delay), [this] {
      DesktopFloatingCallState state = _host.derive();
      if (state.kind != Kind::none) forceShowState(std::move(state));
    });
  }
}

void DesktopFloatingWindowService::syncForMainWindowRestore() {
  _current = _host.derive();
  // Nothing is pushed here, but raising the generation keeps a push still under way from showing
  // the card over the restored main window.
  ++_generation;
  if (!handleDirectMainUiOwnership(_current)) handleGroupMainUiOwnership(_current);
}

void DesktopFloatingWindowService::closeDetachedWindow() {
  // Once the id is cleared, a push waiting for its reply sees that _window has changed and does
  // not show the closed window.
  if (const std::optional<qint64> previous = std::exchange(_window, std::nullopt)) {
    try {
      _windows.close(*previous);
    } catch (const std::exception& e) {
      kLog.warning("Failed to close detached floating window", std::string(e.what()));
    }
  }
}

// The timer is bound to this object, so the function does not run after the service is destroyed;
// this is why callers may capture this.
void DesktopFloatingWindowService::after(std::chrono::milliseconds delay,
                                         std::function<void()> then) {
  QTimer::singleShot(delay, this, std::move(then));
}

// ----- commands from the floating window

void DesktopFloatingWindowService::handleWindowMethod(const QString& method,
                                                      const QString& argumentJson,
                                                      qt::WindowReplyFn reply) {
  const std::string name = method.toStdString();
  // Lets the commands report just an optional error: a text becomes a failure reply, none an empty
  // one. It is passed along through their callbacks, so the card gets its answer when the work is
  // done.
  auto answered = [reply](std::optional<std::string> error) {
    reply(error ? qt::WindowReply::failure(QString::fromStdString(*error))
                : qt::WindowReply::none());
  };
  if (name == proto::kRequestState) {
    // The same content that pushAndShow sends, so a card that missed a push catches up by asking.
    reply(qt::WindowReply::value(jsonText(_current.toJson())));
  } else if (name == proto::kAccept) {
    acceptAndReveal(argumentJson, answered);
  } else if (name == proto::kDecline) {
    decline(answered);
  } else if (name == proto::kToggleMute) {
    toggleMute(answered);
  } else if (name == proto::kOpen) {
    if (_current.kind == Kind::message)
      revealMessage(answered);
    else
      revealCall(answered);
  } else if (name == proto::kEndOrLeaveAndOpen) {
    endAndReveal(answered);
  } else if (name == proto::kHide) {
    if (_current.kind == Kind::message) {
      // The card is hidden once the host has answered, even with an error, and that error still
      // goes back to it.
      _host.hideMessage([this, answered](std::optional<std::string> error) {
        hideWindow();
        answered(error);
      });
    } else {
      _host.hideWindow();
      hideWindow();
      answered(std::nullopt);
    }
  } else if (name == proto::kMoved) {
    moved(argumentJson, answered);
  } else {
    reply(qt::WindowReply::none());
  }
}

void DesktopFloatingWindowService::acceptAndReveal(const QString& argumentJson, Done done) {
  // A copy, because the steps below finish later, when _current may already describe another call.
  const DesktopFloatingCallState s = _current;
  // The card names the call it showed; a call that began ringing since is not accepted blindly.
  const Json argument = argumentMap(argumentJson);
  // Only ids the card sent are compared: {} passes, while session a against a current b, or
  // against none, is dropped and answered without an error.
  const std::optional<std::string> sessionId = text(argument, "sessionId");
  const std::optional<std::string> roomId = text(argument, "roomId");
  if ((sessionId && sessionId != s.sessionId) || (roomId && roomId != s.roomId)) {
    kLog.warning("Accept names a call that is no longer shown");
    done(std::nullopt);
    return;
  }
  if (s.kind == Kind::group) _host.hideWindow();
  hideWindow();
  _host.showFromTray();
  _host.popToRoot();
  if (!s.openTarget) {
    done(std::nullopt);
    return;
  }
  const DesktopFloatingCallOpenTarget target = *s.openTarget;
  if (target.type == DesktopFloatingCallOpenTargetType::groupConversation) {
    _host.prepareOpenTarget(
        target, [this, s, target, done](auto, std::optional<std::string> error) {
          if (error) return done(error);
          std::string room = s.roomId.value_or("");
          // Without a room id the group decides: the first room of that group which is not
          // finished is taken.
          if (room.empty()) {
            const std::string groupId = target.groupId ? *target.groupId : s.groupId.value_or("");
            for (const FloatingGroupCallRoom& r : _host.groupCalls().rooms)
              if (r.groupId == groupId && !r.finished) {
                room = r.roomId;
                break;
              }
          }
          // There is no invitation to answer; the conversation has been opened and the command
          // ends without an error.
          if (room.empty()) return done(std::nullopt);
          // The invitation is answered only after the conversation is open and the delay has
          // passed. The value true accepts it; decline uses the same call with false.
          after(kAcceptDelay, [this, room, done] { _host.answerGroupInvite(room, true, done); });
        });
    return;
  }
  _host.prepareOpenTarget(target, [this, done](auto, std::optional<std::string> error) {
    if (error) return done(error);
    after(kAcceptDelay, [this, done] { _host.acceptCall(done); });
  });
}

// Nothing is raised or hidden until the target is resolved, so an error or an empty result leaves
// both windows as they were.
void DesktopFloatingWindowService::revealCall(Done done) {
  if (!_current.openTarget) return done(std::nullopt);
  _host.prepareOpenTarget(*_current.openTarget,
                          [this, done](std::optional<DesktopFloatingCallOpenTarget> resolved,
                                       std::optional<std::string> error) {
                            if (error) return done(error);
                            if (!resolved) return done(std::nullopt);  // the floating window stays
                            _host.showFromTray();
                            _host.popToRoot();
                            _host.hideWindow();
                            hideWindow();
                            done(std::nullopt);
                          });
}

void DesktopFloatingWindowService::revealMessage(Done done) {
  if (!_current.openTarget) return done(std::nullopt);
  _host.prepareOpenTarget(*_current.openTarget,
                          [this, done](auto, std::optional<std::string> error) {
                            // Unlike revealCall, only an error stops this; an unresolved target
                            // does not. The host hides the message before the card goes.
                            if (error) return done(error);
                            _host.showFromTray();
                            _host.popToRoot();
                            _host.hideMessage([this, done](std::optional<std::string> hideError) {
                              hideWindow();
                              done(hideError);
                            });
                          });
}

void DesktopFloatingWindowService::endAndReveal(Done done) {
  // Derived once at the press and used to the end, so the question, the title in it and the ending
  // concern the same call, even if another begins meanwhile.
  const DesktopFloatingCallState moment = _host.derive();
  auto reveal = [this, moment, done] {
    // The last stage, run only after any confirmation and after the conversation has opened; an
    // error before it leaves the call running and the card on screen.
    auto finish = [this, moment, done] {
      hideWindow();
      _host.showFromTray();
      _host.popToRoot();
      endOrLeave(moment, done);
    };
    if (!_current.openTarget) return finish();
    _host.prepareOpenTarget(*_current.openTarget,
                            [finish, done](auto, std::optional<std::string> error) {
                              if (error) return done(error);
                              finish();
                            });
  };
  // Ending a coordinated room ends it for everyone: the user confirms that first.
  if (moment.kind == Kind::group && moment.canEndOrLeave && moment.isGroupCoordinator) {
    _host.confirmEndForEveryone(moment.title, [reveal, done](bool confirmed) {
      // A refusal is no error: the command is answered and the call goes on.
      if (!confirmed) return done(std::nullopt);
      reveal();
    });
    return;
  }
  reveal();
}

void DesktopFloatingWindowService::endOrLeave(const DesktopFloatingCallState& s, Done done) {
  if (!s.canEndOrLeave) return done(std::nullopt);
  if (s.kind == Kind::direct) return _host.hangupCall(done);
  if (s.kind != Kind::group || !s.roomId) return done(std::nullopt);
  const FloatingGroupCallView rooms = _host.groupCalls();
  const FloatingGroupCallRoom* room = rooms.find(*s.roomId);
  // Ending for everyone needs a room that is found and whose coordinator is this user at this
  // moment. In other cases, an unknown room included, the user only leaves.
  if (room && room->coordinatorFingerprint == _host.ownFingerprint())
    _host.endGroupRoom(*s.roomId, done);
  else
    _host.leaveGroupRoom(*s.roomId, done);
}

void DesktopFloatingWindowService::toggleMute(Done done) {
  // Taken fresh from the host instead of _current, so a press made on an outdated card is checked
  // against the present call; if muting no longer applies, it is answered without an error.
  // decline works in the same way.
  const DesktopFloatingCallState s = _host.derive();
  if (!s.canToggleMute) return done(std::nullopt);
  if (s.kind == Kind::direct) return _host.toggleCallMute(done);
  if (s.kind == Kind::group && s.roomId) return _host.toggleGroupMute(*s.roomId, done);
  done(std::nullopt);
}

void DesktopFloatingWindowService::decline(Done done) {
  const DesktopFloatingCallState s = _host.derive();
  if (!s.canDecline) return done(std::nullopt);
  if (s.kind == Kind::direct) return _host.declineCall(done);
  if (s.kind == Kind::group && s.roomId) return _host.answerGroupInvite(*s.roomId, false, done);
  done(std::nullopt);
}

void DesktopFloatingWindowService::moved(const QString& argumentJson, Done done) {
  const Json argument = argumentMap(argumentJson);
  std::optional<double> x, y;
  // Both keys go through the same checks: a missing or null one is skipped, while one of another
  // type ends the command with an error, as "5" in quotes for x does.
  for (auto [key, out] : {std::pair{"x", &x}, std::pair{"y", &y}}) {
    const auto found = argument.find(key);
    if (found == argument.end() || found->is_null()) continue;
    if (!found->is_number()) return done(std::string("\"") + key + "\" is not a number");
    *out = found->get<double>();
  }
  // Half a position is not stored: with x alone nothing changes and no error is reported.
  if (!x || !y) return done(std::nullopt);
  _host.setOffset({*x, *y}, done);
}

}  // namespace zt::app
