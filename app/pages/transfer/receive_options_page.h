#pragma once
// Before an offer is accepted: where its files go and under which names. The destination of
// the offer's receive session with a button to change it, and each offered file with a box
// (receive it or skip it) and a rename button; the quick actions rename all selected files.
// Blank while the offer has no receive session. Changes go straight to the view model.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pages/transfer/receive_page_vm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zt::app {

// "Enter file name": the offered name above a field holding the chosen one; closes with the
// trimmed name (the offered extension added when the name has none), or without a result.
class FileNameInputDialog : public QDialog {
  Q_OBJECT
 public:
  FileNameInputDialog(const QString& originalName, const QString& initialName,
                      QWidget* parent = nullptr);

  std::optional<QString> name() const { return _name; }
  QLineEdit* field() const { return _field; }
  QLabel* errorLabel() const { return _error; }
  void submit();

 private:
  bool validate(const QString& text);

  QString _original;
  QLineEdit* _field;
  QLabel* _error;
  std::optional<QString> _name;
};

// "Quick Actions": number the selected files (prefix, padding, sorting first) or give them
// random names.
class QuickActionsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit QuickActionsDialog(ReceivePageVm& vm, QWidget* parent = nullptr);

  QLineEdit* prefixField() const { return _prefix; }
  QLabel* invalidLabel() const { return _invalid; }
  QLabel* exampleLabel() const { return _example; }
  QPushButton* button(const char* name) const;
  QCheckBox* padZero() const { return _padZero; }
  QCheckBox* sortFirst() const { return _sortFirst; }
  void confirm();

 private:
  void update();

  ReceivePageVm& _vm;
  bool _random = false;
  bool _prefixValid = true;
  QString _exampleId;
  QLineEdit* _prefix;
  QLabel* _invalid;
  QLabel* _example;
  QWidget* _counterPart;
  QCheckBox* _padZero;
  QCheckBox* _sortFirst;
};

class ReceiveOptionsPage : public QWidget {
  Q_OBJECT
 public:
  explicit ReceiveOptionsPage(std::shared_ptr<ReceivePageVm> vm, QWidget* parent = nullptr);

  // Stand-ins for tests: the folder picker (none: cancelled), the name dialog (given the
  // offered and the chosen name; none: cancelled) and the quick actions.
  std::function<std::optional<std::string>()> pickDirectory;
  std::function<std::optional<QString>(const QString& original, const QString& current)> editName;
  std::function<void()> quickActions;

  bool isBlank() const;
  QLabel* destinationLabel() const { return _destination; }
  // The rows' widgets by offer order.
  QCheckBox* checkBox(int row) const;
  QLabel* nameLabel(int row) const;
  QLabel* stateLabel(int row) const;
  QWidget* editButton(int row) const;
  QWidget* button(const char* name) const;

 private:
  void rebuild();
  void changeSelection(const std::function<ReceivingSelections(const ReceivingSelections&,
                                                               const std::string&)>& change);

  std::shared_ptr<ReceivePageVm> _vm;
  QWidget* _body = nullptr;
  QLabel* _destination = nullptr;
  QWidget* _rows = nullptr;
  QVBoxLayout* _rowsLayout = nullptr;
  std::vector<QWidget*> _rowWidgets;
};

}  // namespace zt::app
