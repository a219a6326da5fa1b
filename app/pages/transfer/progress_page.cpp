/*
 * Shows one file transfer, sent or received, with a row for each file, a summary card and a
 * countdown that closes the page. The constructor builds the fixed widgets; start(), run from the
 * event loop, freezes the file list and the byte total and builds the rows. From then on rebuild()
 * looks the session up again and only changes texts, values and visibility, driven by the port's
 * signal and by the one-second timer. Leaving goes through exit(), which decides whether the
 * session is cancelled, closed or left running, and then through leave(), which emits closed() for
 * the owner.
 */
#include "app/pages/transfer/progress_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/widget/chat/transfer_view.h"
#include "app/widget/custom_progress_bar.h"
#include "app/widget/dialogs/alert_dialog.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"
#include "app/widget/file_thumbnail.h"
#include "app/widget/shell_icons.h"
#include "app/widget/transfer_status_labels.h"

namespace zt::app {

namespace {

using common::FileStatus;
using common::SessionStatus;

// The estimate is renewed at most once in this many milliseconds, although rebuild() may run far
// more often; otherwise the text would jump with each progress report.
constexpr int kRemainingTimeEveryMs = 1000;
constexpr QRgb kOrange = 0xFFFF9800;

// One file as the page shows it, from a send or a receive session.
struct FileView {
  common::FileDto file{};
  FileStatus status = FileStatus::queue;
  std::optional<std::string> path{};  // what the row opens or previews
  std::optional<platform::Bytes> thumbnail{};
  std::optional<std::string> error{};
  std::optional<std::string> desiredName{};
  bool savedToGallery = false;
};

// A common shape for both kinds of session, so the rest of the page needs no separate code for
// each. It is a copy taken at one moment: look it up again after the transfers may have changed.
// destination is filled for receive sessions only, error for send sessions only.
struct SessionView {
  bool receive = false;
  SessionStatus status = SessionStatus::waiting;
  std::vector<FileView> files{};
  std::optional<std::int64_t> start{}, end{};
  std::optional<std::string> error{};
  std::string destination{};
};

// The receive session of that id, else the send session; none when neither exists.
std::optional<SessionView> lookUp(const ChatShellTransfers& t, const std::string& id) {
  // The defaults describe a send session, so the receive branch has to set the flag. An id found
  // in both maps counts as a receive session.
  SessionView v;
  if (auto r = t.receiveSessions.find(id); r != t.receiveSessions.end()) {
    const ReceiveSessionState& s = r->second;
    v.receive = true;
    v.status = s.status;
    v.start = s.startTime;
    v.end = s.endTime;
    v.destination = s.destinationDirectory;
    for (const auto& [fileId, f] : s.files) {
      FileView fv{.file = f.file, .status = f.status, .error = f.errorMessage};
      fv.desiredName = f.desiredName;
      fv.savedToGallery = f.savedToGallery;
      // A received file opens once it is finished, unless it went to the gallery.
      if (f.status == FileStatus::finished && !f.savedToGallery) fv.path = f.path;
      v.files.push_back(std::move(fv));
    }
    return v;
  }
  // A send file carries its path whatever its status, since the thumbnail is made from it. A path
  // alone therefore does not mean that the row opens: eventFilter() also asks for a receive
  // session.
  if (auto s = t.sendSessions->find(id); s != t.sendSessions->end()) {
    const SendSessionState& send = s->second;
    v.status = send.status;
    v.start = send.startTime;
    v.end = send.endTime;
    v.error = send.errorMessage;
    for (const auto& [fileId, f] : send.files)
      v.files.push_back(FileView{.file = f.file,
                                 .status = f.status,
                                 .path = f.path,
                                 .thumbnail = f.thumbnail,
                                 .error = f.errorMessage});
    return v;
  }
  return std::nullopt;
}

// The share of a file that has gone through, as a factor that rebuild() multiplies by the size. An
// unknown session or file gives 0, so a file that has not started needs no entry.
double progressOf(const ChatShellTransfers& t, const std::string& sessionId,
                  const std::string& fileId) {
  const auto s = t.progress.find(sessionId);
  if (s == t.progress.end()) return 0;
  const auto f = s->second.find(fileId);
  return f == s->second.end() ? 0 : f->second;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A failed file does not count as done. tick() relies on that: the countdown stands still while
// such a file is in the session.
bool done(FileStatus s) {
  return s == FileStatus::finished || s == FileStatus::skipped;
}

}  // namespace

ProgressPagePort::~ProgressPagePort() = default;

// Milliseconds since the epoch. rebuild() sets this against the session's start time to get the
// speed, so both must use the same clock.
std::int64_t ProgressPagePort::nowMillis() const {
  return currentEpochMillis();
}

// Creates the widgets once and fills them with a first rebuild(). No rows and no byte total exist
// yet at that point. showAppBar means that a bar is present, which makes the title smaller and
// leaves out the destination line. The port is kept by reference and must outlive the page.
ProgressPage::ProgressPage(ProgressPagePort& port, std::string sessionId, bool showAppBar,
                           bool closeSessionOnClose, QWidget* parent)
    : QWidget(parent),
      _port(port),
      _sessionId(std::move(sessionId)),
      _showAppBar(showAppBar),
      _closeSessionOnClose(closeSessionOnClose) {
  setObjectName(QStringLiteral("progressPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("progressTitle"));
  QFont titleFont = _title->font();
  titleFont.setPixelSize(_showAppBar ? 18 : 24);
  _title->setFont(titleFont);
  _title->setContentsMargins(20, _showAppBar ? 12 : 20, 20, 4);
  column->addWidget(_title);
  _destination = new QLabel(this);
  _destination->setObjectName(QStringLiteral("progressDestination"));
  _destination->setContentsMargins(20, 0, 20, 4);
  _destination->setTextFormat(Qt::RichText);
  // The label does not open links by itself, so the click arrives here with the folder as the
  // link's target and is passed to the port.
  connect(_destination, &QLabel::linkActivated, this,
          [this](const QString& link) { _port.openFolder(link.toStdString()); });
  column->addWidget(_destination);
  _sessionError = new QLabel(this);
  _sessionError->setObjectName(QStringLiteral("sessionError"));
  _sessionError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _sessionError->setWordWrap(true);
  _sessionError->setContentsMargins(20, 0, 20, 4);
  _sessionError->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kOrange).name()));
  column->addWidget(_sessionError);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget(scroll);
  _rowsLayout = new QVBoxLayout(list);
  _rowsLayout->setContentsMargins(20, 8, 20, 8);
  _rowsLayout->setSpacing(10);
  // The stretch stays the last item and pushes the rows to the top. buildRows() counts on it and
  // inserts before it.
  _rowsLayout->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);

  // The summary card at the bottom.
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("summaryCard"));
  card->setStyleSheet(
      QStringLiteral("#summaryCard { background: palette(base); border-radius: "
                     "12px; border: 1px solid palette(mid); }"));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(16, 14, 16, 8);
  cardColumn->setSpacing(8);
  _summaryTitle = new QLabel(card);
  _summaryTitle->setObjectName(QStringLiteral("summaryTitle"));
  QFont summaryFont = _summaryTitle->font();
  summaryFont.setPixelSize(20);
  _summaryTitle->setFont(summaryFont);
  cardColumn->addWidget(_summaryTitle);
  _overall = new CustomProgressBar(5, card);
  _overall->setObjectName(QStringLiteral("overallBar"));
  cardColumn->addWidget(_overall);
  _details = new QWidget(card);
  auto* detailColumn = new QVBoxLayout(_details);
  detailColumn->setContentsMargins(0, 4, 0, 0);
  detailColumn->setSpacing(2);
  _countLine = new QLabel(_details);
  _errorLine = new QLabel(_details);
  _sizeLine = new QLabel(_details);
  _speedLine = new QLabel(_details);
  for (QLabel* l : {_countLine, _errorLine, _sizeLine, _speedLine}) detailColumn->addWidget(l);
  // Starts hidden; _detailsShown decides from the first rebuild() on.
  _details->hide();
  cardColumn->addWidget(_details);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _detailsButton = new QPushButton(card);
  _detailsButton->setObjectName(QStringLiteral("detailsButton"));
  _detailsButton->setFlat(true);
  _doneButton = new QPushButton(card);
  _doneButton->setObjectName(QStringLiteral("doneButton"));
  _doneButton->setFlat(true);
  buttons->addWidget(_detailsButton);
  buttons->addWidget(_doneButton);
  cardColumn->addLayout(buttons);
  auto* cardHolder = new QHBoxLayout;
  cardHolder->setContentsMargins(12, 0, 12, 12);
  cardHolder->addWidget(card);
  column->addLayout(cardHolder);

  // Only the flag changes here. rebuild() derives both the visibility of the details and the
  // button's text from it, so the two cannot disagree.
  connect(_detailsButton, &QPushButton::clicked, this, [this] {
    _detailsShown = !_detailsShown;
    rebuild();
  });
  // The same button is labelled cancel while sending and done otherwise. exit() tells the cases
  // apart by the session's status, not by the label.
  connect(_doneButton, &QPushButton::clicked, this, [this] { exit(true); });
  connect(&_port, &ProgressPagePort::transfersChanged, this, &ProgressPage::rebuild);

  // Created before the first rebuild(), which asks whether it is active, but started only in
  // start(). The first button text therefore shows no countdown.
  _countdownTimer = new QTimer(this);
  _countdownTimer->setInterval(1000);
  connect(_countdownTimer, &QTimer::timeout, this, &ProgressPage::tick);
  rebuild();
  // Runs once the event loop is back, so the owner can connect to closed() first. With this as the
  // receiver the call is dropped if the page is deleted before then.
  QTimer::singleShot(0, this, &ProgressPage::start);
}

// An index out of range throws. A negative one does too, because -1 becomes a huge unsigned
// number.
QLabel* ProgressPage::rowStatus(int row) const {
  return _rows.at(std::size_t(row)).status;
}

QWidget* ProgressPage::rowRetry(int row) const {
  return _rows.at(std::size_t(row)).retry;
}

bool ProgressPage::countdownRunning() const {
  return _countdownTimer->isActive();
}

// Takes the file list and the total once, so the rows and the overall bar keep the same base
// during the transfer. Without a session it leaves both empty, and the running timer then closes
// the page.
void ProgressPage::start() {
  _countdownTimer->start();
  if (const std::optional<SessionView> s = lookUp(_port.transfers(), _sessionId)) {
    std::int64_t total = 0;
    for (const FileView& f : s->files) {
      _files.push_back(f.file);
      // A file already skipped gets a row but no share in the total. With sizes 100, 50 (skipped)
      // and 30 the total is 130 and two ids are counted. A file skipped later stays in the count.
      if (f.status == FileStatus::skipped) continue;
      _countedIds.insert(f.file.id);
      total += f.file.size;
    }
    _totalBytes = total;
  }
  buildRows();
  rebuild();
}

// Called once, after _files is filled. What is set here, such as the name, the size and the
// thumbnail, is not renewed later; rebuild() updates only the bar, the status, the buttons and the
// cursor.
void ProgressPage::buildRows() {
  const std::optional<SessionView> s = lookUp(_port.transfers(), _sessionId);
  for (const common::FileDto& file : _files) {
    // Points into the copy held by s, so it is good only inside this method. It stays null if the
    // session no longer has the file, and the row then falls back to the data in file.
    const FileView* view = nullptr;
    if (s)
      for (const FileView& f : s->files)
        if (f.file.id == file.id) view = &f;
    Row row{.fileId = file.id};
    row.widget = new QWidget(this);
    row.widget->setObjectName(QStringLiteral("fileRow"));
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    std::optional<QByteArray> bytes;
    // QByteArray makes its own copy of the bytes here, so the thumbnail may outlive the session
    // copy.
    if (view && view->thumbnail)
      bytes = QByteArray(reinterpret_cast<const char*>(view->thumbnail->data()),
                         qsizetype(view->thumbnail->size()));
    std::optional<QString> path;
    if (view && view->path) path = qs(*view->path);
    line->addWidget(new SmartFileThumbnail(bytes, path, file.fileType, row.widget));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // A received file can carry a name other than the one it was sent with; the row shows that one
    // when present.
    const std::string name = view && view->desiredName ? *view->desiredName : file.fileName;
    auto* nameLabel = new QLabel(qs(name + " (" + asReadableFileSize(file.size) + ")"), row.widget);
    // With the width hint ignored, a long file name is cut at the edge instead of widening the
    // whole list.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(nameLabel);
    row.bar = new CustomProgressBar(10, row.widget);
    texts->addWidget(row.bar);
    auto* statusRow = new QHBoxLayout;
    row.status = new QLabel(row.widget);
    row.status->setObjectName(QStringLiteral("fileStatus"));
    statusRow->addWidget(row.status);
    auto* info = new QToolButton(row.widget);
    // rebuild() finds this button by its object name and uses the result without a test, so the
    // name has to stay the same in both places.
    info->setObjectName(QStringLiteral("errorInfo"));
    info->setAutoRaise(true);
    info->setIcon(shellIcon(ShellIcon::more, QColor::fromRgba(kOrange), 16));
    // The click handlers run long after this loop, so they capture a copy of the id.
    const std::string fileId = file.id;
    connect(info, &QToolButton::clicked, this, [this, fileId] {
      // Looked up again at the click, because the error may have changed or gone since the row was
      // built.
      const std::optional<SessionView> now = lookUp(_port.transfers(), _sessionId);
      if (!now) return;
      for (const FileView& f : now->files)
        if (f.file.id == fileId && f.error) {
          // Opened without blocking, so transfers keep updating the page behind it; the attribute
          // deletes the dialog when it closes.
          AlertDialog* dialog = dialogs::errorDialog(qs(*f.error), this);
          dialog->setAttribute(Qt::WA_DeleteOnClose);
          dialog->open();
        }
    });
    statusRow->addWidget(info);
    statusRow->addStretch(1);
    texts->addLayout(statusRow);
    line->addLayout(texts, 1);
    auto* retry = new QToolButton(row.widget);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setAutoRaise(true);
    retry->setIcon(shellIcon(ShellIcon::refresh, palette().color(QPalette::Text), 20));
    // Hands only the ids to the port. The row changes when the port reports the new status.
    connect(retry, &QToolButton::clicked, this,
            [this, fileId] { _port.retryFile(_sessionId, fileId); });
    line->addWidget(retry);
    row.retry = retry;
    // Lets the page see mouse releases on the row, which is a plain widget without a click signal.
    row.widget->installEventFilter(this);
    // One before the end, which is the stretch: the rows keep the order of _files.
    _rowsLayout->insertWidget(_rowsLayout->count() - 1, row.widget);
    _rows.push_back(row);
  }
}

// Brings the widgets in line with the current session. It runs on each change of the transfers, on
// the ticks that change the countdown, and when the details are toggled, so it must stay cheap and
// must not create widgets. It reads the fixed ids and total from start() and keeps only the
// remaining time between runs.
void ProgressPage::rebuild() {
  const ChatShellTransfers& transfers = _port.transfers();
  const std::optional<SessionView> s = lookUp(transfers, _sessionId);
  if (!s) {
    // The session went: an empty page, which the countdown then closes.
    for (Row& row : _rows) row.widget->hide();
    _title->clear();
    return;
  }
  _title->setText(
      tr8(s->receive ? t().progressPage.titleReceiving() : t().progressPage.titleSending()));
  // The folder is shown for received files, and only when the page has no app bar.
  const bool showDestination = s->receive && !_showAppBar;
  _destination->setVisible(showDestination);
  if (showDestination)
    _destination->setText(
        QStringLiteral("<span style='color:grey'>%1: </span><a href='%2'>%2</a>")
            .arg(tr8(t().settingsTab.receive.destination()), qs(s->destination).toHtmlEscaped()));
  _sessionError->setVisible(!s->receive && s->error.has_value());
  _sessionError->setText(qs(s->error.value_or("")));

  // The files counted since the start; a finished one whole, its progress being forgotten.
  std::int64_t sent = 0;
  // Example: a finished file of 100 bytes and one of 200 bytes at 0.25 give 100 + 50 = 150. Files
  // outside _countedIds are left out, as in the total; counting them could push the bar past its
  // end.
  for (const FileView& f : s->files) {
    if (!_countedIds.contains(f.file.id)) continue;
    sent += f.status == FileStatus::finished
                ? f.file.size
                : std::llround(progressOf(transfers, _sessionId, f.file.id) * double(f.file.size));
  }

  // Stays empty until the session has started and enough bytes have gone through for a useful
  // value; the speed line is hidden meanwhile. Once the session has an end time, that is used
  // instead of now, so the average stops falling after the transfer.
  std::optional<std::int64_t> speed;
  if (s->start && sent >= kSpeedShownFromBytes) {
    speed = getFileSpeed(sent, s->end.value_or(_port.nowMillis()), *s->start);
    const std::int64_t now = _port.nowMillis();
    // With the last estimate made at 5000, a rebuild at 5400 keeps the old text and one at 6000
    // makes a new one.
    if (speed && now - _lastRemainingUpdate >= kRemainingTimeEveryMs) {
      // An unknown total is a marker and not a size, so it must not take part in the subtraction.
      const std::int64_t left = _totalBytes == kUnknownTotal ? 0 : _totalBytes - sent;
      _remainingTime = getRemainingTime(*speed, left);
      _lastRemainingUpdate = now;
    }
  }
  int finished = 0, failed = 0;
  for (const FileView& f : s->files) {
    // The comparison gives 0 or 1, so each line counts the files with that status.
    finished += f.status == FileStatus::finished;
    failed += f.status == FileStatus::failed;
  }

  const QColor primary = palette().color(QPalette::Highlight);
  for (Row& row : _rows) {
    const FileView* view = nullptr;
    // Matches by id and not by position, so the order in the session does not matter. A row whose
    // file has left the session is hidden, not deleted; it shows again if the file comes back.
    for (const FileView& f : s->files)
      if (f.file.id == row.fileId) view = &f;
    row.widget->setVisible(view != nullptr);
    if (!view) continue;
    const bool sending = view->status == FileStatus::sending;
    // The bar and the status text take turns: while a file is being sent only the bar is visible.
    row.bar->setVisible(sending);
    row.bar->setValue(progressOf(transfers, _sessionId, row.fileId));
    row.status->setVisible(!sending);
    // A file saved to the gallery shows that instead of the usual label, whatever its status.
    row.status->setText(view->savedToGallery ? tr8(t().progressPage.savedToGallery())
                                             : qs(label(view->status)));
    row.status->setStyleSheet(
        QStringLiteral("color: %1;").arg(getColor(view->status, primary).name()));
    row.widget->findChild<QToolButton*>(QStringLiteral("errorInfo"))
        ->setVisible(!sending && view->error.has_value());
    // Only the sending side can retry, and only a file that failed.
    row.retry->setVisible(!s->receive && view->status == FileStatus::failed);
    // The hand appears under the same condition that lets eventFilter() open the file; change both
    // together.
    row.widget->setCursor(s->receive && view->path ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

  // Until there is a first estimate, a dash stands for the remaining time.
  _summaryTitle->setText(qs(getLabel(s->status, _remainingTime.value_or("-"))));
  // A total of zero would divide by zero and an unknown one gives no meaningful share, so the bar
  // stays empty for both. Otherwise 150 of 300 bytes gives 0.5.
  _overall->setValue(
      _totalBytes == 0 || _totalBytes == kUnknownTotal ? 0 : double(sent) / double(_totalBytes));
  _details->setVisible(_detailsShown);
  _countLine->setText(qs(t().progressPage.total.count(finished, qint64(_countedIds.size()))));
  _errorLine->setVisible(failed > 0);
  _errorLine->setText(tr8(t().general.error()) + QStringLiteral(": ") + QString::number(failed));
  _sizeLine->setText(qs(t().progressPage.total.size(
      asReadableFileSize(sent),
      _totalBytes == kUnknownTotal ? std::string("-") : asReadableFileSize(_totalBytes))));
  _speedLine->setVisible(speed.has_value());
  if (speed) _speedLine->setText(qs(t().progressPage.total.speed(asReadableFileSize(*speed))));
  _detailsButton->setText(_detailsShown ? tr8(t().general.hide()) : tr8(t().general.advanced()));
  // The label follows what a click will do: exit() asks about cancelling only in this status.
  if (s->status == SessionStatus::sending) {
    _doneButton->setText(tr8(t().general.cancel()));
  } else {
    QString text = tr8(t().general.done());
    // The seconds are shown only while the timer runs, so after a stop the button reads as plain
    // done.
    if (_countdownTimer->isActive()) text += QStringLiteral(" (%1)").arg(_countdown);
    _doneButton->setText(text);
  }
}

// Runs once a second from start() on, but counts only when nothing is left to wait for. A session
// that is gone, or one without files, does not hold it up.
void ProgressPage::tick() {
  const std::optional<SessionView> s = lookUp(_port.transfers(), _sessionId);
  if (s && !std::all_of(s->files.begin(), s->files.end(),
                        [](const FileView& f) { return done(f.status); }))
    return;
  // Reached when the files are finished or skipped but the session still reports errors. The page
  // then stays open for the user to read them, and the rebuild takes the seconds off the button.
  if (s && s->status == SessionStatus::finishedWithErrors) {
    _countdownTimer->stop();
    rebuild();
    return;
  }
  // Closes at 1, so zero is never shown. From 3 the ticks show 2, then 1, and the third closes the
  // page.
  if (_countdown == 1) {
    // Stopped before exit(), which may open a dialog: its own event loop would otherwise let the
    // timer tick again.
    _countdownTimer->stop();
    exit(true);
    return;
  }
  --_countdown;
  rebuild();
}

// Opens the file of a clicked row. The event is passed on afterwards in each case, so the filter
// only listens and swallows nothing.
bool ProgressPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonRelease) return QWidget::eventFilter(watched, event);
  // Only a finished received file opens from its row.
  for (const Row& row : _rows) {
    if (row.widget != watched) continue;
    const std::optional<SessionView> s = lookUp(_port.transfers(), _sessionId);
    if (!s || !s->receive) break;
    // For a receive session lookUp() sets the path only when the file is finished and not in the
    // gallery, so testing the path covers both conditions.
    for (const FileView& f : s->files)
      if (f.file.id == row.fileId && f.path) _port.openFile(*f.path, f.file.fileType);
  }
  return QWidget::eventFilter(watched, event);
}

// The back action uses the choice given at construction, while the button at the bottom asks
// exit() to close the session.
void ProgressPage::back() {
  exit(_closeSessionOnClose);
}

// Decides what happens to the session before the page goes. With closeSession false, a session
// that is sending or finished with errors is left alone. One in another status is closed even
// then. A session that no longer exists needs nothing, and the page just leaves.
void ProgressPage::exit(bool closeSession) {
  // A call after the page has been left does nothing, for example a second click before the owner
  // has removed it.
  if (_left) return;
  const std::optional<SessionView> s = lookUp(_port.transfers(), _sessionId);
  if (!closeSession && s &&
      (s->status == SessionStatus::sending || s->status == SessionStatus::finishedWithErrors)) {
    leave();  // the transfer goes on without the page
    return;
  }
  if (s) {
    if (s->status == SessionStatus::sending) {
      std::optional<bool> confirmed;
      // A given function replaces the dialog; its answer is used in the same way.
      if (askCancel) {
        confirmed = askCancel();
      } else {
        CancelSessionDialog sheet(this);
        // Blocks here in its own event loop until the user has answered.
        sheet.exec();
        confirmed = sheet.confirmed();
      }
      // No answer counts as a no: the page stays open and the transfer goes on.
      if (!confirmed.value_or(false)) return;
      // The second argument tells the port which side the session is on: true for sending, false
      // for receiving.
      _port.cancelSession(_sessionId, !s->receive);
    } else {
      _port.closeSession(_sessionId, !s->receive);
    }
  }
  leave();
}

// The flag is set and the timer stopped before the signal, so a handler that calls exit() again
// returns at once and no tick follows. The page does not delete itself; that is up to whoever
// handles closed().
void ProgressPage::leave() {
  _left = true;
  _countdownTimer->stop();
  emit closed();
}

}  // namespace zt::app
