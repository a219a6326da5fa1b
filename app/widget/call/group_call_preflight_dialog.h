#pragma once
// The question before a group call starts: how many members can be invited, how many are
// offline or cannot take a group call, and the room's limit. Start is offered only when at
// least one member can come and the room's limit is kept. The counts are those of the moment
// the dialog opened.

#include <QDialog>

class QLabel;
class QPushButton;

namespace zt::app {

struct GroupCallPreflightCounts {
  int eligible = 0;
  int offline = 0;
  int unsupported = 0;
  bool exceedsLimit = false;
};

enum class GroupCallPreflightForm { desktop, mobile };

class GroupCallPreflightDialog : public QDialog {
  Q_OBJECT
 public:
  GroupCallPreflightDialog(GroupCallPreflightCounts counts, QWidget* parent = nullptr,
                           GroupCallPreflightForm form = GroupCallPreflightForm::desktop);

  // Accepted: start; rejected (Cancel, or a dismissal): do not start.
  QPushButton* startButton() const { return _start; }
  QPushButton* cancelButton() const { return _cancel; }
  // The content lines, top to bottom.
  QStringList lines() const;

 private:
  QPushButton* _start = nullptr;
  QPushButton* _cancel = nullptr;
  QWidget* _content = nullptr;
};

}  // namespace zt::app
