#pragma once
// The views of a screen shared by the other side: the four preview cards the conversation
// views place over their content, and the full-screen viewers they open. None of them changes
// call state; a viewer closes itself once the share or the call it shows is gone.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/model/call/call_session_state.h"
#include "app/model/group_call/group_call_room.h"

class QLabel;
class QToolButton;

namespace zt::platform::qt {
class VideoFrameSink;
}

namespace zt::app {

class VideoFrameView;

enum class ScreenShareViewerMode { directCall, groupCall };

inline constexpr double kViewerMaxZoom = 5.0;
inline constexpr double kGroupPreviewMaxZoom = 3.0;

// What the close test reads: both call states and the services' answers for the viewer's ids.
struct ScreenShareViewerInputs {
  CallState call{};
  // CallService.hasRemoteScreenShare for the viewer's session id.
  bool callHasRemoteScreen = false;
  GroupCallState group{};
  // GroupCallService.hasRemoteScreenShare for the viewer's room id.
  bool groupHasRemoteScreen = false;
};

bool screenShareViewerShouldClose(ScreenShareViewerMode mode,
                                  const std::optional<std::string>& sessionId,
                                  const std::optional<std::string>& roomId,
                                  const ScreenShareViewerInputs& inputs);

enum class ScreenShareViewerForm { desktop, mobile };

// _ScreenShareViewerPage / _MobileScreenShareViewerPage: a black page with the video (zoom
// 1..5, panned), a back arrow, the title and the zoom hint. Closes itself (deleted) on the
// back arrow or when the close test holds after an update.
class ScreenShareViewerPage : public QWidget {
  Q_OBJECT
 public:
  ScreenShareViewerPage(platform::qt::VideoFrameSink* renderer, std::string alias,
                        ScreenShareViewerMode mode, std::optional<std::string> sessionId,
                        std::optional<std::string> roomId, QWidget* parent = nullptr,
                        ScreenShareViewerForm form = ScreenShareViewerForm::desktop);

  // Runs the close test on every change of either call state; a close happens after the
  // current event, while the page is still shown or on its navigator.
  void update(const ScreenShareViewerInputs& inputs);

  ScreenShareViewerMode mode() const { return _mode; }
  const std::optional<std::string>& sessionId() const { return _sessionId; }
  const std::optional<std::string>& roomId() const { return _roomId; }
  VideoFrameView* video() const { return _video; }
  QToolButton* backButton() const { return _back; }
  QLabel* titleLabel() const { return _title; }
  QLabel* hintLabel() const { return _hint; }

 signals:
  void popped();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pop();

  ScreenShareViewerMode _mode;
  std::optional<std::string> _sessionId;
  std::optional<std::string> _roomId;
  VideoFrameView* _video = nullptr;
  QWidget* _bar = nullptr;
  QToolButton* _back = nullptr;
  QLabel* _title = nullptr;
  QLabel* _hint = nullptr;
  bool _popping = false;
};

class MobileScreenShareViewerPage : public ScreenShareViewerPage {
  Q_OBJECT
 public:
  MobileScreenShareViewerPage(platform::qt::VideoFrameSink* renderer, std::string alias,
                              ScreenShareViewerMode mode, std::optional<std::string> sessionId,
                              std::optional<std::string> roomId, QWidget* parent = nullptr)
      : ScreenShareViewerPage(renderer, std::move(alias), mode, std::move(sessionId),
                              std::move(roomId), parent, ScreenShareViewerForm::mobile) {}
};

enum class ScreenSharePreviewKind {
  floatingDirect,  // _FloatingScreenSharePreview
  groupRemote,     // _GroupCallRemoteScreenPreview
  mobileDirect,    // _MobileScreenSharePreview
  mobileGroup,     // _MobileConversationGroupScreenSharePreview
};

// The distance the pointer moved since the last update; the host moves the preview by it.
using ScreenSharePreviewDrag = std::function<void(QPointF delta)>;

class ScreenSharePreview : public QWidget {
  Q_OBJECT
 public:
  // id: the call's session id or the room id, by kind.
  ScreenSharePreview(ScreenSharePreviewKind kind, platform::qt::VideoFrameSink* renderer,
                     std::string alias, std::string id, ScreenSharePreviewDrag drag = {},
                     QWidget* parent = nullptr);

  ScreenSharePreviewKind kind() const { return _kind; }
  QLabel* label() const { return _label; }
  QWidget* fullScreenControl() const { return _fullScreen; }
  VideoFrameView* video() const { return _video; }
  // The viewer opened last, while it is open.
  ScreenShareViewerPage* viewer() const { return _viewer; }

  // Opens the viewer of this preview's mode (the hosts feed it the call states).
  ScreenShareViewerPage* openViewer();
  // How an opened viewer is shown: the host pushes it on its navigator; none: a window of its
  // own, as large as this card's window.
  std::function<void(ScreenShareViewerPage*)> presentViewer;

 signals:
  void viewerOpened(ScreenShareViewerPage* viewer);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool direct() const;

  ScreenSharePreviewKind _kind;
  QPointer<platform::qt::VideoFrameSink> _renderer;
  std::string _alias;
  std::string _id;
  ScreenSharePreviewDrag _drag;
  VideoFrameView* _video = nullptr;
  QLabel* _label = nullptr;
  QWidget* _fullScreen = nullptr;
  QPointer<ScreenShareViewerPage> _viewer;
  std::optional<QPointF> _pressAt;
  QPointF _lastDragAt;
  bool _dragged = false;
};

}  // namespace zt::app
