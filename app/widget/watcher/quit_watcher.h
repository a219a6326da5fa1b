#pragma once
// Holds the program's quit until its services have stopped. A quit first asks the windows to
// close, as Qt does (the main window may hide to the tray instead, and the quit ends there),
// unless the program was told to end for good (a terminating signal); a quit that would end
// the event loop calls onQuit once and is held, and release() then lets the loop end. The Qt thread
// goes on with its events meanwhile: nothing here waits.

#include <QObject>
#include <functional>

class QEvent;

namespace zt::app {

class QuitWatcher : public QObject {
 public:
  explicit QuitWatcher(std::function<void()> onQuit, QObject* parent = nullptr);
  ~QuitWatcher() override;

  // Ends the held quit (or lets the next one through). Qt thread.
  void release();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Stage { running, held, released };

  std::function<void()> _onQuit;
  Stage _stage = Stage::running;
  bool _forGood = false;
};

}  // namespace zt::app
