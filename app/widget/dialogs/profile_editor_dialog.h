#pragma once
// Edits the name and picture this device shows to peers. The dialog writes nothing: Save
// hands back the trimmed name and the avatar held at that moment.

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zt::app {

class DeviceAvatar;

struct ProfileEditorResult {
  std::string alias;                        // trimmed, never empty
  std::optional<std::string> avatarBase64;  // none: no avatar

  bool operator==(const ProfileEditorResult&) const = default;
};

class ProfileEditorDialog : public QDialog {
  Q_OBJECT
 public:
  ProfileEditorDialog(const QString& alias, const std::optional<QString>& avatarBase64,
                      QWidget* parent);

  // Asks for a file and turns it into the avatar (off the Qt thread); nothing while a pick
  // runs. A file that is no usable picture leaves the avatar as it is.
  void pickAvatar();
  bool picking() const { return _picking; }
  const std::optional<QString>& avatarBase64() const { return _avatar; }
  std::optional<ProfileEditorResult> profileResult() const { return _result; }
  QLineEdit* nameField() const { return _name; }
  QPushButton* saveButton() const { return _save; }
  QPushButton* editButton() const { return _edit; }

  // Stand-in for the file dialog, for tests; none: cancelled.
  std::function<std::optional<QString>()> pickFile;

  static std::optional<ProfileEditorResult> edit(QWidget* parent, const std::string& alias,
                                                 const std::optional<std::string>& avatarBase64);

 signals:
  void pickingFinished();

 private:
  void save();
  void updateState();
  void finishPick(std::optional<QString> avatar);

  QLineEdit* _name = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _edit = nullptr;
  QToolButton* _badge = nullptr;
  DeviceAvatar* _preview = nullptr;
  std::optional<QString> _avatar;
  bool _picking = false;
  std::optional<ProfileEditorResult> _result;
};

}  // namespace zt::app
