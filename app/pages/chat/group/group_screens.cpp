#include "app/pages/chat/group/group_screens.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/shell_icons.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/translations.h"

namespace zt::app {

namespace {

constexpr int kDialogWidth = 420;
constexpr int kCreateHeight = 420;
constexpr int kListHeight = 360;
const QColor kOnline(0xFF07C160);
const QColor kOwnerStar(0xFFF59E0B);
const QColor kAdminShield(0xFF2563EB);

bool chinese() {
  return LocaleSettings::instance().currentLocale() == AppLocale::zhCn;
}
QString pick(const char* english, const char* simplifiedChinese) {
  return QString::fromUtf8(chinese() ? simplifiedChinese : english);
}

QString subtitleOf(const common::Device& d) {
  if (d.ip && !d.ip->empty()) return QString::fromStdString(*d.ip);
  return tr8(t().chatUi.webRtc());
}

// A round mark of one colour (the online dot, the role marks' stand-in shapes).
QPixmap dot(QColor color, int side, bool outlined = false) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (outlined) {
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
  }
  painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
  return pixmap;
}

QPixmap star(QColor color, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  QPolygonF points;
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2 == 0) ? side / 2.0 : side / 4.5;
    const double a = -M_PI / 2 + i * M_PI / 5;
    points << QPointF(side / 2.0 + r * std::cos(a), side / 2.0 + r * std::sin(a));
  }
  painter.drawPolygon(points);
  return pixmap;
}

QPixmap shield(QColor color, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.6));
  QPainterPath path;
  path.moveTo(side / 2.0, 1.5);
  path.lineTo(side - 2.0, side * 0.25);
  path.quadTo(side - 2.0, side * 0.75, side / 2.0, side - 1.5);
  path.quadTo(2.0, side * 0.75, 2.0, side * 0.25);
  path.closeSubpath();
  painter.drawPath(path);
  return pixmap;
}

QDialogButtonBox* cancelConfirm(QDialog* dialog, QPushButton** confirm) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(tr8(t().general.cancel()), QDialogButtonBox::RejectRole);
  *confirm = buttons->addButton(tr8(t().general.confirm()), QDialogButtonBox::AcceptRole);
  (*confirm)->setObjectName(QStringLiteral("confirmButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  return buttons;
}

}  // namespace

QString defaultGroupName() {
  return pick("Group ", "群聊 ") +
         QDateTime::currentDateTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString groupMemberInitials(const std::string& alias) {
  const QString trimmed = QString::fromStdString(alias).trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  return trimmed.left(2).toUpper();
}

GroupScreens::GroupScreens(GroupShellPort& port, QWidget* host)
    : QObject(host), _port(port), _host(host) {}

std::vector<common::Device> GroupScreens::onlineContacts() const {
  return uniqueOnlineContacts(_port.snapshot().lanDevices);
}

std::set<std::string> GroupScreens::onlineFingerprints() const {
  std::set<std::string> out;
  for (const common::Device& d : _port.snapshot().lanDevices) out.insert(d.fingerprint);
  return out;
}

void GroupScreens::report(const std::optional<std::string>& error) {
  if (error && _host) _port.showSnack(*error);
}

// ----- dialogs

std::unique_ptr<QDialog> GroupScreens::buildDevicePicker(const QString& title,
                                                         const std::vector<common::Device>& devices,
                                                         bool withName, int height) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(title);
  dialog->setFixedWidth(kDialogWidth + 48);
  auto* column = new QVBoxLayout(dialog.get());
  QLineEdit* name = nullptr;
  if (withName) {
    auto* label = new QLabel(pick("Group name", "群名称"), dialog.get());
    name = new QLineEdit(defaultGroupName(), dialog.get());
    name->setObjectName(QStringLiteral("groupNameField"));
    column->addWidget(label);
    column->addWidget(name);
    column->addSpacing(10);
  }
  auto* list = new QListWidget(dialog.get());
  list->setObjectName(QStringLiteral("contactList"));
  list->setFixedSize(kDialogWidth, height - (withName ? 70 : 0));
  column->addWidget(list);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  confirm->setEnabled(false);

  // The selection is a set of fingerprints: rows of one fingerprint tick together.
  auto selection = std::make_shared<std::set<std::string>>();
  std::vector<QCheckBox*> boxes;
  for (const common::Device& device : devices) {
    auto* item = new QListWidgetItem(list);
    auto* row = new QWidget(list);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* box = new QCheckBox(row);
    box->setProperty("fingerprint", QString::fromStdString(device.fingerprint));
    auto* text = new QLabel(QStringLiteral("<b>%1</b><br><span style='color:#6B7280'>%2</span>")
                                .arg(QString::fromStdString(device.alias).toHtmlEscaped(),
                                     subtitleOf(device).toHtmlEscaped()),
                            row);
    layout->addWidget(box);
    layout->addWidget(text, 1);
    item->setSizeHint(QSize(kDialogWidth - 20, 48));
    list->setItemWidget(item, row);
    boxes.push_back(box);
  }
  for (QCheckBox* box : boxes) {
    QObject::connect(
        box, &QCheckBox::toggled, dialog.get(), [box, boxes, selection, confirm](bool on) {
          const std::string fp = box->property("fingerprint").toString().toStdString();
          if (on)
            selection->insert(fp);
          else
            selection->erase(fp);
          for (QCheckBox* other : boxes) {
            if (other != box && other->property("fingerprint") == box->property("fingerprint")) {
              const QSignalBlocker block(other);
              other->setChecked(on);
            }
          }
          confirm->setEnabled(!selection->empty());
        });
  }
  QDialog* raw = dialog.get();
  QObject::connect(raw, &QDialog::accepted, raw, [raw, selection, name] {
    QStringList chosen;
    for (const std::string& fp : *selection) chosen << QString::fromStdString(fp);
    raw->setProperty("fingerprints", chosen);
    if (name) {
      const QString trimmed = name->text().trimmed();
      raw->setProperty("name", trimmed.isEmpty() ? defaultGroupName() : trimmed);
    }
  });
  return dialog;
}

std::unique_ptr<QDialog> GroupScreens::buildCreateDialog(
    const std::vector<common::Device>& contacts) {
  return buildDevicePicker(tr8(t().general.add()), contacts, true, kCreateHeight);
}

std::unique_ptr<QDialog> GroupScreens::buildAddMembersDialog(
    const std::vector<common::Device>& candidates) {
  return buildDevicePicker(pick("Add members", "添加成员"), candidates, false, kListHeight);
}

std::unique_ptr<QDialog> GroupScreens::buildRenameDialog(const Group& group) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(tr8(t().general.edit()));
  auto* column = new QVBoxLayout(dialog.get());
  auto* field = new QLineEdit(QString::fromStdString(group.name), dialog.get());
  field->setObjectName(QStringLiteral("renameField"));
  field->setMinimumWidth(320);
  column->addWidget(field);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  field->setFocus();
  QDialog* raw = dialog.get();
  QObject::connect(raw, &QDialog::accepted, raw,
                   [raw, field] { raw->setProperty("name", field->text().trimmed()); });
  return dialog;
}

std::unique_ptr<QDialog> GroupScreens::buildTransferDialog(
    const std::vector<GroupMember>& candidates) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(pick("Select new owner", "选择新群主"));
  auto* column = new QVBoxLayout(dialog.get());
  auto* list = new QListWidget(dialog.get());
  list->setObjectName(QStringLiteral("ownerChoices"));
  list->setMinimumWidth(320);
  for (const GroupMember& m : candidates) {
    auto* item = new QListWidgetItem(QString::fromStdString(m.alias), list);
    item->setData(Qt::UserRole, QString::fromStdString(m.fingerprint));
  }
  column->addWidget(list);
  QDialog* raw = dialog.get();
  QObject::connect(list, &QListWidget::itemClicked, raw, [raw](QListWidgetItem* item) {
    raw->setProperty("fingerprint", item->data(Qt::UserRole));
    raw->accept();
  });
  return dialog;
}

std::unique_ptr<QDialog> GroupScreens::buildConfirmDialog(const QString& title,
                                                          const QString& text) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog.get());
  auto* label = new QLabel(text, dialog.get());
  label->setObjectName(QStringLiteral("prompt"));
  label->setWordWrap(true);
  label->setMinimumWidth(320);
  column->addWidget(label);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  return dialog;
}

std::unique_ptr<QDialog> GroupScreens::buildDetailsDialog(const Group& group) {
  const std::set<std::string> online = onlineFingerprints();
  const std::string me = _port.snapshot().selfFingerprint;
  const bool owner = group.ownerFingerprint == me;
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(QString::fromStdString(group.name));
  auto* column = new QVBoxLayout(dialog.get());
  auto* content = new QWidget(dialog.get());
  content->setFixedSize(kDialogWidth, kListHeight);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);

  // Chips: pressing one closes the view first, then runs its action.
  auto* chips = new QWidget(content);
  // Wrapping: three chips a line, 8 px apart both ways.
  auto* chipRow = new QGridLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(8);
  int chipCount = 0;
  QDialog* raw = dialog.get();
  const Group shown = group;
  auto chip = [&](ShellIcon icon, const QString& label, std::function<void()> action,
                  const char* name) {
    auto* button = new QToolButton(chips);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(shellIcon(icon, QColor(0xFF374151), 16));
    button->setText(label);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chipRow->addWidget(button, chipCount / 3, chipCount % 3);
    ++chipCount;
    QObject::connect(button, &QToolButton::clicked, raw, [raw, action] {
      raw->done(QDialog::Accepted);
      action();
    });
  };
  QPointer<GroupScreens> self(this);
  chip(
      ShellIcon::refresh, tr8(t().chatUi.refresh()),
      [self, shown] {
        if (self) self->syncGroup(shown);
      },
      "refreshChip");
  if (owner) {
    chip(
        ShellIcon::pencil, tr8(t().general.edit()),
        [self, shown] {
          if (self) self->renameGroup(shown);
        },
        "editChip");
    chip(
        ShellIcon::groupAdd, pick("Add members", "添加成员"),
        [self, shown] {
          if (self) self->showAddMembersDialog(shown);
        },
        "addChip");
    chip(
        ShellIcon::undo, pick("Transfer ownership", "转让群主"),
        [self, shown] {
          if (self) self->showTransferOwnerDialog(shown);
        },
        "transferChip");
    chip(
        ShellIcon::cross, pick("Dissolve group", "解散群聊"),
        [self, shown] {
          if (self) self->confirmDissolveGroup(shown);
        },
        "dissolveChip");
  }
  chip(
      ShellIcon::back, tr8(t().general.delete_()),
      [self, shown] {
        if (self) self->leaveGroup(shown);
      },
      "leaveChip");
  inner->addWidget(chips);
  inner->addSpacing(12);

  auto* members = new QListWidget(content);
  members->setObjectName(QStringLiteral("memberList"));
  for (const GroupMember& m : group.members) {
    auto* item = new QListWidgetItem(members);
    auto* row = new QWidget(members);
    row->setObjectName(QStringLiteral("member:") + QString::fromStdString(m.fingerprint));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* avatar = new QLabel(row);
    avatar->setPixmap(roundAvatarPixmap(groupMemberInitials(m.alias), std::nullopt,
                                        QColor(0xFFE5E7EB), QColor(0xFF374151), 36));
    layout->addWidget(avatar);
    const QString subtitle =
        m.peerIp ? QString::fromStdString(*m.peerIp) : QString::fromStdString(m.fingerprint);
    auto* text = new QLabel(
        QStringLiteral("%1<br><span style='color:#6B7280'>%2</span>")
            .arg(QString::fromStdString(m.alias).toHtmlEscaped(), subtitle.toHtmlEscaped()),
        row);
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text, 1);
    if (online.contains(m.fingerprint)) {
      auto* mark = new QLabel(row);
      mark->setObjectName(QStringLiteral("onlineDot"));
      mark->setPixmap(dot(kOnline, 10));
      layout->addWidget(mark);
      layout->addSpacing(8);
    }
    if (m.role != GroupMemberRole::member) {
      auto* role = new QLabel(row);
      role->setObjectName(m.role == GroupMemberRole::owner ? QStringLiteral("ownerMark")
                                                           : QStringLiteral("adminMark"));
      role->setPixmap(m.role == GroupMemberRole::owner ? star(kOwnerStar, 16)
                                                       : shield(kAdminShield, 16));
      layout->addWidget(role);
    }
    if (owner && m.fingerprint != me && m.fingerprint != group.ownerFingerprint) {
      auto* more = new QToolButton(row);
      more->setObjectName(QStringLiteral("memberMenu"));
      more->setIcon(shellIcon(ShellIcon::more, QColor(0xFF6B7280), 18));
      more->setPopupMode(QToolButton::InstantPopup);
      auto* menu = new QMenu(more);
      auto add = [&](const QString& label, GroupMemberAction action) {
        QAction* entry = menu->addAction(label);
        const GroupMember target = m;
        QObject::connect(entry, &QAction::triggered, raw, [raw, self, shown, target, action] {
          raw->done(QDialog::Accepted);
          if (self) self->handleMemberAction(shown, target, action);
        });
      };
      if (m.role == GroupMemberRole::member)
        add(pick("Make admin", "设为管理员"), GroupMemberAction::makeAdmin);
      else
        add(pick("Remove admin", "取消管理员"), GroupMemberAction::removeAdmin);
      add(pick("Remove from group", "移出群聊"), GroupMemberAction::removeMember);
      more->setMenu(menu);
      layout->addWidget(more);
    }
    item->setSizeHint(QSize(kDialogWidth - 20, 48));
    members->setItemWidget(item, row);
  }
  inner->addWidget(members, 1);
  column->addWidget(content);
  auto* buttons = new QDialogButtonBox(dialog.get());
  QPushButton* close = buttons->addButton(tr8(t().general.close()), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("closeButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, raw, &QDialog::reject);
  column->addWidget(buttons);
  return dialog;
}

// ----- flows

void GroupScreens::createGroupConversation() {
  const std::vector<common::Device> contacts = onlineContacts();
  if (contacts.empty()) {
    _port.showSnack(std::string(t().chatUi.noOnlineContacts()));
    return;
  }
  std::unique_ptr<QDialog> dialog = buildCreateDialog(contacts);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog->property("fingerprints").toStringList();
  std::vector<common::Device> devices;
  for (const common::Device& d : contacts) {
    if (chosen.contains(QString::fromStdString(d.fingerprint))) devices.push_back(d);
  }
  if (devices.empty()) return;
  const std::string name = dialog->property("name").toString().toStdString();
  QPointer<GroupScreens> self(this);
  _port.createGroup(name, devices, [self](std::optional<GroupCreation> created, std::string error) {
    if (!self) return;
    if (!created) {
      self->report(error);
      return;
    }
    if (created->reached < created->pushed) {
      self->_port.showSnack(
          pick("Group created; %1 of %2 members reached", "群聊已创建；已送达 %1/%2 位成员")
              .arg(created->reached)
              .arg(created->pushed)
              .toStdString());
    }
    if (self->openCreated)
      self->openCreated(created->conversationId);
    else
      self->_port.openConversation(created->conversationId);
  });
}

void GroupScreens::showGroupDetails(const std::string& groupId) {
  const Group* group = _port.snapshot().groups.find(groupId);
  if (group == nullptr) return;
  std::unique_ptr<QDialog> dialog = buildDetailsDialog(*group);
  execDialog(*dialog);
}

void GroupScreens::handleMemberAction(const Group& group, const GroupMember& member,
                                      GroupMemberAction action) {
  QPointer<GroupScreens> self(this);
  auto done = [self](std::optional<std::string> error) {
    if (self) self->report(error);
  };
  switch (action) {
    case GroupMemberAction::makeAdmin:
      _port.setMemberRole(group.id, member.fingerprint, GroupMemberRole::admin, done);
      break;
    case GroupMemberAction::removeAdmin:
      _port.setMemberRole(group.id, member.fingerprint, GroupMemberRole::member, done);
      break;
    case GroupMemberAction::removeMember: {
      // Removal cannot be undone from here: it is confirmed first.
      std::unique_ptr<QDialog> confirm =
          buildConfirmDialog(pick("Remove from group", "移出群聊"),
                             pick("Remove \"%1\" from the group?", "确认将“%1”移出群聊？")
                                 .arg(QString::fromStdString(member.alias)));
      if (execDialog(*confirm) != QDialog::Accepted) return;
      _port.kickMember(group.id, member.fingerprint, done);
      break;
    }
  }
}

void GroupScreens::leaveGroup(const Group& group) {
  std::unique_ptr<QDialog> confirm = buildConfirmDialog(
      tr8(t().general.delete_()),
      pick("Leave \"%1\"? Its messages stay, read-only.", "确认退出“%1”？聊天记录将保留（只读）。")
          .arg(QString::fromStdString(group.name)));
  if (execDialog(*confirm) != QDialog::Accepted) return;
  QPointer<GroupScreens> self(this);
  _port.leaveGroup(group.id, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::syncGroup(const Group& group) {
  QPointer<GroupScreens> self(this);
  _port.syncGroup(group.id, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::renameGroup(const Group& group) {
  std::unique_ptr<QDialog> dialog = buildRenameDialog(group);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const std::string name = dialog->property("name").toString().toStdString();
  if (name.empty() || name == group.name) return;
  QPointer<GroupScreens> self(this);
  _port.renameGroup(group.id, name, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::showAddMembersDialog(const Group& group) {
  std::vector<common::Device> candidates;
  for (const common::Device& d : onlineContacts()) {
    if (!group.hasMember(d.fingerprint)) candidates.push_back(d);
  }
  if (candidates.empty()) {
    _port.showSnack(std::string(t().chatUi.noOnlineContacts()));
    return;
  }
  std::unique_ptr<QDialog> dialog = buildAddMembersDialog(candidates);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog->property("fingerprints").toStringList();
  std::vector<common::Device> devices;
  for (const common::Device& d : candidates) {
    if (chosen.contains(QString::fromStdString(d.fingerprint))) devices.push_back(d);
  }
  if (devices.empty()) return;
  QPointer<GroupScreens> self(this);
  _port.addMembers(devices, group.id, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::showTransferOwnerDialog(const Group& group) {
  const std::set<std::string> online = onlineFingerprints();
  std::vector<GroupMember> candidates;
  for (const GroupMember& m : group.members) {
    if (m.role != GroupMemberRole::owner && online.contains(m.fingerprint)) candidates.push_back(m);
  }
  if (candidates.empty()) {
    _port.showSnack(pick("No eligible online member", "没有可转让的在线成员").toStdString());
    return;
  }
  std::unique_ptr<QDialog> dialog = buildTransferDialog(candidates);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const std::string fingerprint = dialog->property("fingerprint").toString().toStdString();
  if (fingerprint.empty()) return;
  QPointer<GroupScreens> self(this);
  _port.transferOwnership(group.id, fingerprint, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::confirmDissolveGroup(const Group& group) {
  const QString name = QString::fromStdString(group.name);
  std::unique_ptr<QDialog> dialog = buildConfirmDialog(
      pick("Dissolve group", "解散群聊"), chinese() ? QStringLiteral("确认解散“%1”？").arg(name)
                                                    : QStringLiteral("Dissolve \"%1\"?").arg(name));
  if (execDialog(*dialog) != QDialog::Accepted) return;
  QPointer<GroupScreens> self(this);
  _port.dissolveGroup(group.id, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

}  // namespace zt::app
