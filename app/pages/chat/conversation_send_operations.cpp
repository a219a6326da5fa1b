/*
 * Sends what the user composes or attaches in the open conversation. Text and picked files follow
 * the same route: the current context is read, a group with its handler set goes to that handler,
 * and anything else needs an online target device and starts a session on the port. Attachments
 * first pass through an optional file-or-folder question and the port's picker. Results come back
 * through callbacks, which do nothing once the owner widget is gone and otherwise show an error as
 * a snack.
 */
#include "app/pages/chat/conversation_send_operations.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <string_view>

#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

// The two entries; choice is set by the one clicked, which closes the dialog.
QWidget* choiceRows(QDialog* dialog, std::optional<AttachmentChoice>& choice) {
  // The click handler writes through the reference, so the caller's choice must outlive the
  // dialog's run. Dismissing the dialog leaves it empty.
  auto* rows = new QWidget(dialog);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  auto row = [&](ShellIcon icon, const QString& text, AttachmentChoice value, const char* name) {
    auto* b = new QPushButton(shellIcon(icon, QColor(0xFF374151), 20), text, rows);
    b->setObjectName(QString::fromLatin1(name));
    b->setFlat(true);
    b->setMinimumHeight(40);
    b->setStyleSheet(QStringLiteral("text-align: left; padding-left: 8px;"));
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, &choice, value] {
      // Set before accept(), because accept() ends the exec() whose caller then reads the choice.
      choice = value;
      dialog->accept();
    });
    column->addWidget(b);
  };
  row(ShellIcon::document, tr8(t().sendTab.picker.file()), AttachmentChoice::file, "pickFile");
  row(ShellIcon::folder, tr8(t().sendTab.picker.folder()), AttachmentChoice::folder, "pickFolder");
  return rows;
}

}  // namespace

ConversationSendOperations::ConversationSendOperations(
    ChatShellPort& port, QWidget* owner, AttachmentAsk ask,
    std::function<ConversationSendContext()> current)
    : _port(port), _owner(owner), _ask(ask), _current(std::move(current)) {}

// Empty means "not a group we can address", and the senders then fall through to checkedTarget,
// which refuses group conversations with a snack.
std::optional<std::string> ConversationSendOperations::groupOf(const ConversationSendContext& now) {
  if (!now.conversation || now.conversation->type != ChatConversationType::group) {
    return std::nullopt;
  }
  if (now.conversation->groupId) return now.conversation->groupId;
  // An imported archive can hold a group conversation without its group's id; the id then
  // comes from "group:<id>", and a conversation id of another form names no group.
  constexpr std::string_view kPrefix = "group:";
  // "group:42" gives "42"; a bare "group:" is no longer than the prefix and gives nothing, so an
  // empty group id is not taken from the conversation id.
  const std::string& id = now.conversation->id;
  if (id.size() > kPrefix.size() && id.starts_with(kPrefix)) return id.substr(kPrefix.size());
  return std::nullopt;
}

// Shows the reason itself whenever it returns nothing, so callers just stop without a second
// message.
std::optional<common::Device> ConversationSendOperations::checkedTarget(
    const ConversationSendContext& now) {
  if (now.conversation && now.conversation->type == ChatConversationType::group) {
    // Without the group services nothing can carry a group's texts and files.
    _port.showSnack(std::string(t().general.error()));
    return std::nullopt;
  }
  if (!now.target) _port.showSnack(std::string(t().chatUi.targetDeviceOffline()));
  return now.target;
}

// Surrounding whitespace is dropped, so "  hi " goes out as "hi", and a field holding only
// whitespace sends nothing and is left as it is.
void ConversationSendOperations::sendText(MessageField* field) {
  const QString text = field->toPlainText().trimmed();
  if (text.isEmpty()) return;
  QPointer<MessageField> focus(field);
  // Focus returns on the next turn of the event loop, after the current event is done. The field
  // is checked again there because it may be destroyed in between.
  auto restoreFocus = [focus] {
    QTimer::singleShot(0, focus, [focus] {
      if (focus) focus->setFocus();
    });
  };
  const ConversationSendContext now = _current();
  if (const auto group = groupOf(now); group && sendGroupText) {
    // The text is already copied, so the field can be emptied before the handler runs. A later
    // error shows a snack but does not put the text back.
    field->clear();
    QPointer<QWidget> owner = _owner;
    ChatShellPort* port = &_port;
    sendGroupText(*group, text.toStdString(),
                  [owner, port, restoreFocus](std::optional<std::string> error) {
                    if (!owner) return;
                    if (error) port->showSnack(*error);
                    restoreFocus();
                  });
    return;
  }
  const std::optional<common::Device> target = checkedTarget(now);
  if (!target) {
    restoreFocus();
    return;
  }
  // Cleared only once a target is known, so a message to an offline device stays in the field for
  // another try.
  field->clear();
  // Text travels as a one-element file list, which lets it use the same startSession call as
  // picked files.
  auto files = std::make_shared<const std::vector<CrossFile>>(
      std::vector<CrossFile>{textMessageFile(text.toStdString(), currentEpochMillis())});
  QPointer<QWidget> owner = _owner;
  ChatShellPort* port = &_port;
  _port.startSession(std::move(files), *target,
                     [owner, port, restoreFocus](std::optional<std::string> error) {
                       if (!owner) return;
                       if (error) port->showSnack(*error);
                       restoreFocus();
                     });
}

// A set chooseAttachment answers in place of both dialogs. Otherwise exec() blocks here, which
// keeps the local choice alive for the button handlers.
std::optional<AttachmentChoice> ConversationSendOperations::askChoice() {
  if (chooseAttachment) return chooseAttachment();
  std::optional<AttachmentChoice> choice;
  if (_ask == AttachmentAsk::sheet) {
    CustomBottomSheet sheet(QString(), QString(), nullptr, _owner);
    sheet.layout()->addWidget(choiceRows(&sheet, choice));
    sheet.exec();
    return choice;
  }
  QDialog dialog(_owner);
  dialog.setWindowTitle(tr8(t().general.add()));
  // Wide enough for its title bar to show the title, not just the close button.
  dialog.setMinimumWidth(320);
  auto* column = new QVBoxLayout(&dialog);
  auto* title = new QLabel(tr8(t().general.add()), &dialog);
  QFont f = title->font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  column->addWidget(title);
  column->addWidget(choiceRows(&dialog, choice));
  dialog.exec();
  return choice;
}

void ConversationSendOperations::sendFiles() {
  // File is the default, so a port that cannot send folders goes straight to the file picker
  // without asking.
  std::optional<AttachmentChoice> choice = AttachmentChoice::file;
  if (_port.canSendFolder()) choice = askChoice();
  if (!choice || !_owner) return;
  QPointer<QWidget> owner = _owner;
  // The picker answers through this callback; an empty list, with nothing picked, ends the send
  // silently.
  auto picked = [this, owner](std::vector<CrossFile> files) {
    if (owner && !files.empty()) sendPicked(std::move(files));
  };
  if (*choice == AttachmentChoice::folder)
    _port.pickFolder(std::move(picked));
  else
    _port.pickFiles(std::move(picked));
}

void ConversationSendOperations::sendPicked(std::vector<CrossFile> files) {
  // Read when the picker answers rather than when it opened, so the files go to the conversation
  // that is current at that moment.
  const ConversationSendContext now = _current();
  if (const auto group = groupOf(now); group && sendGroupFiles) {
    QPointer<QWidget> owner = _owner;
    ChatShellPort* port = &_port;
    sendGroupFiles(std::move(files), *group, [owner, port](std::optional<std::string> error) {
      if (owner && error) port->showSnack(*error);
    });
    return;
  }
  const std::optional<common::Device> target = checkedTarget(now);
  if (!target) return;
  QPointer<QWidget> owner = _owner;
  ChatShellPort* port = &_port;
  _port.startSession(std::make_shared<const std::vector<CrossFile>>(std::move(files)), *target,
                     [owner, port](std::optional<std::string> error) {
                       if (owner && error) port->showSnack(*error);
                     });
}

}  // namespace zt::app
