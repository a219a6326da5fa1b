#pragma once
// Files given on the command line, by a second launch or by the file manager's entry land in
// the send selection, which no screen of the chat shells shows. This brings the window up with
// them and asks which online device gets them; the choice sends them through the shells' own
// session path and opens that conversation. The selection is emptied either way.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/model/send/cross_file.h"
#include "common/model/device.h"

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace zt::app {

class ChatShellPort;

class HandedOverFilesPrompt : public QObject {
  Q_OBJECT
 public:
  // raiseWindow shows the main window (from the tray too); parent gives the dialog's parent.
  HandedOverFilesPrompt(ChatShellPort& port, std::function<void()> raiseWindow,
                        std::function<QWidget*()> parent, QObject* owner = nullptr);

  // The open prompt, if any (for tests).
  QDialog* dialog() const { return _dialog; }

 private:
  void check();
  void open();
  void refresh();
  void send();
  void dismiss();

  ChatShellPort& _port;
  std::function<void()> _raiseWindow;
  std::function<QWidget*()> _parent;
  using Files = std::shared_ptr<const std::vector<CrossFile>>;
  Files _files;                                 // what the open prompt sends
  std::vector<common::Device> _shownDevices{};  // what its list shows
  // The selection last sent or dismissed: its emptying comes from the core loop later, and
  // until then it must not prompt again.
  Files _handled;
  QPointer<QDialog> _dialog;
  QLabel* _summary = nullptr;
  QListWidget* _devices = nullptr;
  QPushButton* _send = nullptr;
};

}  // namespace zt::app
