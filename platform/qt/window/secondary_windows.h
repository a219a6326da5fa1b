#pragma once
// Extra top-level windows of this process, each with an id (1, 2, ...) and reached through the
// window channel. The main window creates one with a JSON argument; a factory turns that
// argument into the window's widget, which installs its own handler. Creation answers on a
// later turn of the event loop, like every other call between windows.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "platform/qt/window/window_channel.h"

namespace zt::platform::qt {

class SecondaryWindows {
 public:
  using Created = std::function<void(std::optional<qint64> id, QString error)>;

  virtual ~SecondaryWindows() = default;
  virtual void create(QString argumentJson, Created done) = 0;
  // The rest act at once; an unknown id throws std::runtime_error.
  virtual void setFrame(qint64 id, QRect frame) = 0;
  virtual void setTitle(qint64 id, QString title) = 0;
  virtual void show(qint64 id) = 0;
  virtual void hide(qint64 id) = 0;
  virtual void close(qint64 id) = 0;
  virtual WindowChannel& channel() = 0;
};

class InProcessSecondaryWindows final : public QObject, public SecondaryWindows {
  Q_OBJECT
 public:
  // Makes the window for an argument, or nullptr when the argument names no known window.
  using Factory = std::function<QWidget*(qint64 id, const QString& argumentJson, WindowChannel&)>;

  InProcessSecondaryWindows(WindowChannel& channel, Factory factory, QObject* parent = nullptr);
  ~InProcessSecondaryWindows() override;

  void create(QString argumentJson, Created done) override;
  void setFrame(qint64 id, QRect frame) override;
  void setTitle(qint64 id, QString title) override;
  void show(qint64 id) override;
  void hide(qint64 id) override;
  void close(qint64 id) override;
  WindowChannel& channel() override { return _channel; }

  QWidget* window(qint64 id) const;

 private:
  QWidget& require(qint64 id) const;

  WindowChannel& _channel;
  Factory _factory;
  qint64 _nextId = 1;
  std::map<qint64, QPointer<QWidget>> _windows;
};

}  // namespace zt::platform::qt
