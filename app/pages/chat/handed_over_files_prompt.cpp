/*
 * Watches the chat snapshot for handed-over files and asks in a dialog which online device gets
 * them. check runs on each snapshot change and decides between opening the prompt, refreshing the
 * open one and doing nothing. _files is what the open prompt would send, and _handled is the
 * selection already dealt with. send and dismiss both move _files to _handled and clear _dialog
 * before they empty the port's selection, so a snapshot that still holds the old files opens no
 * second prompt.
 */
#include "app/pages/chat/handed_over_files_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kNamesShown = 5;

// Lists at most five names, one per line, then the number left out: eight files give five names
// and "… +3", while five files give no extra line.
QString namesOf(const std::vector<CrossFile>& files) {
  QStringList names;
  for (std::size_t i = 0; i < files.size() && i < kNamesShown; ++i)
    names << QString::fromStdString(files[i].name);
  if (files.size() > kNamesShown) names << QStringLiteral("… +%1").arg(files.size() - kNamesShown);
  return names.join(QLatin1Char('\n'));
}

QString deviceText(const common::Device& d) {
  const QString alias = QString::fromStdString(d.alias);
  return d.ip ? alias + QStringLiteral("  ·  ") + QString::fromStdString(*d.ip) : alias;
}

}  // namespace

HandedOverFilesPrompt::HandedOverFilesPrompt(ChatShellPort& port, std::function<void()> raiseWindow,
                                             std::function<QWidget*()> parent, QObject* owner)
    : QObject(owner),
      _port(port),
      _raiseWindow(std::move(raiseWindow)),
      _parent(std::move(parent)) {
  connect(&_port, &ChatShellPort::snapshotChanged, this, &HandedOverFilesPrompt::check);
  // The selection may already hold files before the first signal, so it is looked at once right
  // away.
  check();
}

namespace {

// Equal pointers save comparing the contents. Two null lists are the same, but a null and an empty
// list are not.
bool sameFiles(const std::shared_ptr<const std::vector<CrossFile>>& a,
               const std::shared_ptr<const std::vector<CrossFile>>& b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace

void HandedOverFilesPrompt::check() {
  const Files& selection = _port.snapshot().sendSelection;
  const bool none = !selection || selection->empty();
  // An empty selection ends the handled state, so handing over the very same files later prompts
  // again.
  if (none) _handled.reset();
  if (_handled && sameFiles(selection, _handled)) return;
  if (_dialog) {
    // Another hand-over while the prompt is open adds to it; the devices come and go. Every
    // other change of the chat (a message, a transfer's step) leaves the prompt as it is.
    const bool more = !none && !sameFiles(selection, _files);
    // A selection emptied while the prompt is open does not count as a change: the dialog stays
    // and keeps its files.
    if (more) _files = selection;
    if (more || _port.snapshot().lanDevices != _shownDevices) refresh();
    return;
  }
  if (!none) open();
}

// Builds the dialog and returns without waiting for an answer. The label, list and button belong
// to the dialog and are deleted with it on close, so check refreshes them only while _dialog is
// set.
void HandedOverFilesPrompt::open() {
  _files = _port.snapshot().sendSelection;
  if (_raiseWindow) _raiseWindow();
  auto* dialog = new QDialog(_parent ? _parent() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("handedOverFiles"));
  dialog->setWindowTitle(tr8(t().sendTab.selection.title()));
  dialog->setMinimumWidth(360);
  auto* column = new QVBoxLayout(dialog);
  _summary = new QLabel(dialog);
  _summary->setObjectName(QStringLiteral("handedOverNames"));
  _summary->setWordWrap(true);
  column->addWidget(_summary);
  column->addWidget(new QLabel(tr8(t().chatUi.nearbyDevices()), dialog));
  _devices = new QListWidget(dialog);
  _devices->setObjectName(QStringLiteral("handedOverDevices"));
  column->addWidget(_devices, 1);
  auto* buttons = new QDialogButtonBox(dialog);
  _send = buttons->addButton(tr8(t().chatUi.send()), QDialogButtonBox::AcceptRole);
  _send->setObjectName(QStringLiteral("sendHandedOver"));
  buttons->addButton(tr8(t().general.cancel()), QDialogButtonBox::RejectRole);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &HandedOverFilesPrompt::send);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Cancel, Escape and closing the window all end in rejected, so this one connection covers them;
  // accept does not emit it.
  connect(dialog, &QDialog::rejected, this, &HandedOverFilesPrompt::dismiss);
  connect(_devices, &QListWidget::itemDoubleClicked, this, &HandedOverFilesPrompt::send);
  connect(_devices, &QListWidget::currentRowChanged, this,
          [this](int row) { _send->setEnabled(row >= 0); });
  _dialog = dialog;
  refresh();
  dialog->open();
}

void HandedOverFilesPrompt::refresh() {
  _summary->setText(tr8(t().general.files()) + QStringLiteral(": %1\n").arg(_files->size()) +
                    namesOf(*_files));
  // Has to be read before the list is cleared, because the rebuilt rows are matched to the old
  // choice by fingerprint. With B chosen out of A and B, B stays chosen when C appears; if B goes
  // away, the first row is chosen.
  const std::string chosen =
      _devices->currentItem() ? _devices->currentItem()->data(Qt::UserRole).toString().toStdString()
                              : std::string();
  _devices->clear();
  const std::vector<common::Device>& devices = _port.snapshot().lanDevices;
  _shownDevices = devices;
  for (const common::Device& d : devices) {
    auto* item = new QListWidgetItem(deviceText(d), _devices);
    item->setData(Qt::UserRole, QString::fromStdString(d.fingerprint));
    if (d.fingerprint == chosen) _devices->setCurrentItem(item);
  }
  if (devices.empty()) {
    auto* none = new QListWidgetItem(tr8(t().chatUi.noOnlineContacts()), _devices);
    // Without flags the row is not enabled, which send also tests, so double-clicking the
    // placeholder sends nothing.
    none->setFlags(Qt::NoItemFlags);
  } else if (!_devices->currentItem()) {
    _devices->setCurrentRow(0);
  }
  // Set last, since clearing and refilling the list also toggles the button through
  // currentRowChanged.
  _send->setEnabled(!devices.empty() && _devices->currentItem());
}

void HandedOverFilesPrompt::send() {
  QListWidgetItem* item = _devices ? _devices->currentItem() : nullptr;
  if (!_dialog || !item || !(item->flags() & Qt::ItemIsEnabled)) return;
  const std::string fingerprint = item->data(Qt::UserRole).toString().toStdString();
  // The device is looked up again in the current snapshot, so its latest data is used. If it has
  // gone since the list was built, nothing is sent and the prompt stays open.
  std::optional<common::Device> target;
  for (const common::Device& d : _port.snapshot().lanDevices)
    if (d.fingerprint == fingerprint) target = d;
  if (!target) return;
  // The callbacks capture the port and not this prompt, so the port has to outlive their answers.
  ChatShellPort* port = &_port;
  port->startSession(_files, *target, [port](std::optional<std::string> error) {
    if (error) port->showSnack(*error);
  });
  // The conversation shows the bubbles and their progress.
  port->ensureConversation(*target, [port](std::string id) { port->selectConversation(id, {}); });
  _handled = std::exchange(_files, {});
  QPointer<QDialog> dialog = _dialog;
  // Cleared before the selection is emptied and the dialog accepted, so a check triggered by
  // either finds no open prompt; the local copy is what closes it.
  _dialog.clear();
  port->clearSendSelection();
  if (dialog) dialog->accept();
}

void HandedOverFilesPrompt::dismiss() {
  if (!_dialog) return;
  _dialog.clear();
  _handled = std::exchange(_files, {});
  _port.clearSendSelection();
}

}  // namespace zt::app
