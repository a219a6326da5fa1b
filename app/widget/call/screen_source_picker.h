#pragma once
// The modal dialogs in which the user picks the screen or window to share. The first source
// is selected when the dialog opens; the callers never open one with an empty list.

#include <QDialog>
#include <optional>
#include <vector>

#include "app/widget/call/call_panel_port.h"

class QButtonGroup;
class QListWidget;
class QPushButton;

namespace zt::app {

class DesktopSourcePickerDialog : public QDialog {
  Q_OBJECT
 public:
  DesktopSourcePickerDialog(std::vector<ScreenShareSource> sources, QWidget* parent = nullptr);

  const std::string& selectedId() const { return _selectedId; }
  void select(const std::string& id);
  // What Share returned; none after Cancel or a dismissal.
  const std::optional<ScreenShareSource>& chosenSource() const { return _result; }

  QPushButton* shareButton() const { return _share; }
  QPushButton* cancelButton() const { return _cancel; }
  QListWidget* list() const { return _list; }

 protected:
  // The group flow of the narrow panel: its own title and button, and no log lines.
  enum class Flavour { oneToOne, group };
  DesktopSourcePickerDialog(std::vector<ScreenShareSource> sources, Flavour flavour,
                            QWidget* parent);

 private:
  void onShare();
  void onCancel();

  std::vector<ScreenShareSource> _sources;
  Flavour _flavour;
  std::string _selectedId;
  std::optional<ScreenShareSource> _result;
  QListWidget* _list = nullptr;
  QButtonGroup* _radios = nullptr;
  QPushButton* _share = nullptr;
  QPushButton* _cancel = nullptr;
};

class GroupCallDesktopSourcePickerDialog : public DesktopSourcePickerDialog {
  Q_OBJECT
 public:
  GroupCallDesktopSourcePickerDialog(std::vector<ScreenShareSource> sources,
                                     QWidget* parent = nullptr);
};

// Opens the picker window-modal without blocking and calls `done` once with the choice.
void pickScreenShareSource(DesktopSourcePickerDialog* dialog,
                           std::function<void(std::optional<ScreenShareSource>)> done);

}  // namespace zt::app
