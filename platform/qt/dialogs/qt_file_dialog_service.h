#pragma once
// The file and folder dialogs on the Qt thread. Calls from any thread are posted there; the
// dialogs are modal over the window `parent` gives (none: application-modal) and the reply
// runs on the Qt thread once the user has chosen or cancelled.

#include <QString>
#include <QWidget>
#include <functional>

#include "platform/qt/dialogs/file_dialog_service.h"

namespace zt::platform::dialogs {

class QtFileDialogService final : public FileDialogService {
 public:
  explicit QtFileDialogService(std::function<QWidget*()> parent = {});

  void pickFiles(Reply<std::vector<DialogPickedFile>> reply) override;
  void pickDirectory(Reply<std::optional<std::string>> reply) override;

 private:
  QWidget* parentWidget() const { return _parent ? _parent() : nullptr; }

  std::function<QWidget*()> _parent;
};

// The file as a dialog reports it: its path, name, length and modification time.
DialogPickedFile pickedFileFromPath(const QString& path);

}  // namespace zt::platform::dialogs
