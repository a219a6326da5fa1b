#pragma once
// One transfer session, outgoing or incoming, while it runs and after: a row per file (its
// thumbnail, name, size, and a bar or its state) and a summary card with the overall bar, the
// details and the Cancel/Done button. A session whose files all arrived closes the page after
// a three-second countdown; one with failures stays until the user leaves.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pages/chat/chat_shell_port.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zt::app {

class CustomProgressBar;

// What the page reads and asks; the send and server services answer it, tests fake it.
class ProgressPagePort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ProgressPagePort() override;

  virtual const ChatShellTransfers& transfers() const = 0;
  virtual void cancelSession(const std::string& sessionId, bool outgoing) = 0;
  virtual void closeSession(const std::string& sessionId, bool outgoing) = 0;
  // Sends the failed file again, on the first upload worker.
  virtual void retryFile(const std::string& sessionId, const std::string& fileId) = 0;
  virtual void openFile(const std::string& path, common::FileType type) = 0;
  virtual void openFolder(const std::string& path) = 0;
  virtual std::int64_t nowMillis() const;

 signals:
  void transfersChanged();
};

inline constexpr std::int64_t kUnknownTotal = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kSpeedShownFromBytes = 512000;

class ProgressPage : public QWidget {
  Q_OBJECT
 public:
  ProgressPage(ProgressPagePort& port, std::string sessionId, bool showAppBar,
               bool closeSessionOnClose, QWidget* parent = nullptr);

  // The cancel sheet, for tests (none: dismissed); true confirms the cancel.
  std::function<std::optional<bool>()> askCancel;
  // Leaving by the back action: close the session or leave it running, as constructed.
  void back();
  // The Done/Cancel button.
  void exit(bool closeSession);

  QLabel* titleLabel() const { return _title; }
  QLabel* summaryTitle() const { return _summaryTitle; }
  QLabel* countLine() const { return _countLine; }
  QLabel* errorLine() const { return _errorLine; }
  QLabel* sizeLine() const { return _sizeLine; }
  QLabel* speedLine() const { return _speedLine; }
  QWidget* details() const { return _details; }
  QPushButton* detailsButton() const { return _detailsButton; }
  QPushButton* doneButton() const { return _doneButton; }
  CustomProgressBar* overallBar() const { return _overall; }
  int fileRowCount() const { return int(_rows.size()); }
  QLabel* rowStatus(int row) const;
  QWidget* rowRetry(int row) const;
  bool countdownRunning() const;
  bool hasLeft() const { return _left; }

 signals:
  // The page pops everything down to the home page.
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    std::string fileId;
    QWidget* widget = nullptr;
    QLabel* status = nullptr;
    CustomProgressBar* bar = nullptr;
    QWidget* retry = nullptr;
  };
  void start();
  void rebuild();
  void buildRows();
  void tick();
  void leave();

  ProgressPagePort& _port;
  std::string _sessionId;
  bool _showAppBar;
  bool _closeSessionOnClose;
  bool _left = false;
  std::int64_t _totalBytes = kUnknownTotal;
  std::int64_t _lastRemainingUpdate = 0;
  std::optional<std::string> _remainingTime;
  std::vector<common::FileDto> _files;
  std::set<std::string> _countedIds;
  int _countdown = 3;
  QTimer* _countdownTimer = nullptr;
  bool _detailsShown = false;

  QLabel* _title = nullptr;
  QLabel* _destination = nullptr;
  QLabel* _sessionError = nullptr;
  QVBoxLayout* _rowsLayout = nullptr;
  std::vector<Row> _rows;
  QLabel* _summaryTitle = nullptr;
  CustomProgressBar* _overall = nullptr;
  QWidget* _details = nullptr;
  QLabel* _countLine = nullptr;
  QLabel* _errorLine = nullptr;
  QLabel* _sizeLine = nullptr;
  QLabel* _speedLine = nullptr;
  QPushButton* _detailsButton = nullptr;
  QPushButton* _doneButton = nullptr;
};

}  // namespace zt::app
