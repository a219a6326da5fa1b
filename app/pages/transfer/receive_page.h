#pragma once
// The page of an incoming offer: who sends, how many files or which text, and the answers.
// It only reads its view model and calls the view model's operations; leaving it in any way
// emits closed() and then declines once more (a no-op after an accept).

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/pages/transfer/receive_page_vm.h"

class QPushButton;
class QPlainTextEdit;
class QToolButton;

namespace zt::app {

class ZentroveApp;

// The small label of the sender's address or model.
class DeviceBadge : public QLabel {
  Q_OBJECT
 public:
  DeviceBadge(QColor background, QColor text, const QString& label, QWidget* parent = nullptr);
  void setColors(QColor background, QColor text);
};

class ReceivePage : public QWidget {
  Q_OBJECT
 public:
  explicit ReceivePage(std::shared_ptr<ReceivePageVm> vm, QWidget* parent = nullptr);
  ~ReceivePage() override;

  // Where the page reaches the platform; tests replace them. openUrl gets only web links.
  std::function<void(const QString& url)> openUrl;
  std::function<void()> showCopied;
  // Shows the options page over this one until it is closed.
  std::function<void(QWidget* optionsPage)> showOptions;

  // Leaves the page (its own buttons, the back action).
  void leave();
  bool hasLeft() const { return _left; }

  bool isEmptyPage() const;
  QLabel* nameLabel() const { return _name; }
  DeviceBadge* addressBadge() const { return _address; }
  DeviceBadge* modelBadge() const { return _model; }
  QLabel* subtitle() const { return _subtitle; }
  QPlainTextEdit* messageCard() const { return _message; }
  QLabel* canceledNotice() const { return _canceled; }
  QPushButton* button(const char* name) const;

 signals:
  void closed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void openOptions();

  std::shared_ptr<ReceivePageVm> _vm;
  bool _showFullAddress = false;
  bool _left = false;
  std::optional<common::SessionStatus> _lastStatus;
  QWidget* _content = nullptr;
  QLabel* _icon = nullptr;
  QLabel* _name = nullptr;
  DeviceBadge* _address = nullptr;
  DeviceBadge* _model = nullptr;
  QLabel* _subtitle = nullptr;
  QPlainTextEdit* _message = nullptr;
  QWidget* _textActions = nullptr;
  QLabel* _canceled = nullptr;
  QWidget* _offerActions = nullptr;
  QWidget* _closeRow = nullptr;
};

// Shows the page of an offer on the root navigator, over whichever shell the window shows;
// leaving it (its buttons, the back action) takes it off again.
ReceivePage* pushReceivePage(ZentroveApp& root, std::shared_ptr<ReceivePageVm> vm);

}  // namespace zt::app
