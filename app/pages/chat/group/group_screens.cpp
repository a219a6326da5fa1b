/*
 * Builds the group chat's dialogs and runs the flows behind them: create, show details, rename,
 * add members, change roles, transfer, leave and dissolve. The build methods only assemble
 * widgets; a choice made in a picker, the rename box or the owner list is left on the dialog as a
 * dynamic property. A flow runs the dialog through execDialog, reads those properties once it was
 * accepted, and hands the request to the port. The port answers through a callback, which first
 * checks that the screens object still exists and then shows an error text, if there is one.
 * Details chips and member menus close their view before starting the next flow.
 */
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
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/translations.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

constexpr int kDialogWidth = 420;
constexpr int kCreateHeight = 420;
// Used three ways: the list height when adding members, the cap on the owner list, and the fixed
// height of the whole details content.
constexpr int kListHeight = 360;
constexpr int kSheetHeight = 520;
constexpr int kOptionHeight = 40;
// The sheet's padding above and below its content, and room for the window's top.
constexpr int kSheetFrame = 64;
// The colours are written as alpha, red, green, blue. The constructor QColor(QRgb) ignores the
// alpha byte, so they are opaque whatever it says.
const QColor kOnline(0xFF07C160);
const QColor kOwnerStar(0xFFF59E0B);
const QColor kAdminShield(0xFF2563EB);

// Asked anew for each text, so a dialog built after a language change comes up in the new
// language.
bool chinese() {
  return LocaleSettings::instance().currentLocale() == AppLocale::zhCn;
}
// Chooses between two texts only: every locale other than zhCn gets the English one. Both are
// taken as UTF-8, so this source must stay saved as UTF-8.
QString pick(const char* english, const char* simplifiedChinese) {
  return QString::fromUtf8(chinese() ? simplifiedChinese : english);
}

// A dialog's content width: as wanted, but inside a narrow window with room for the frame.
int fitWidth(const QWidget* host, int wanted) {
  // With 420 wanted, a 360 px window gives 280, and a 250 px window gives 200 rather than 170. The
  // wanted width must not be below kNarrowest, since std::clamp needs its lower bound to be no
  // larger than its upper one.
  constexpr int kFrame = 80;
  constexpr int kNarrowest = 200;
  if (!host || host->window()->width() <= 0) return wanted;
  return std::clamp(host->window()->width() - kFrame, kNarrowest, wanted);
}

// A device without an address, or with an empty one, gets the WebRTC label, so the row keeps its
// second line.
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
  // The rectangle is inset by one pixel because the 2 px pen of the outlined form reaches one
  // pixel beyond it. With side 10 the circle spans 1 to 9 and the ring ends exactly at the
  // pixmap's edge.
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
  // Ten corners, 36 degrees apart, alternate between tip and notch, starting straight up at -90
  // degrees. For side 16 the tips lie 8 px from the centre and the notches about 3.6 px, which
  // gives five points.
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
  // Runs clockwise from the top middle. For side 16 it goes from (8, 1.5) to the right shoulder
  // (14, 4), curves to the bottom tip (8, 14.5), then curves up to the left shoulder (2, 4) and
  // closes. The margins leave room for half the pen's width.
  path.moveTo(side / 2.0, 1.5);
  path.lineTo(side - 2.0, side * 0.25);
  path.quadTo(side - 2.0, side * 0.75, side / 2.0, side - 1.5);
  path.quadTo(2.0, side * 0.75, 2.0, side * 0.25);
  path.closeSubpath();
  painter.drawPath(path);
  return pixmap;
}

// One line, cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
    // The Ignored policy keeps a long text from widening its row or dialog: the layout decides the
    // width, and the text is cut to fit. The tooltip still shows the whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(_full);
    setText(_full);
  }
  const QString& fullText() const { return _full; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cuts from _full and not from the text now shown, so a label that was narrowed gets its lost
    // characters back when it grows again.
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
  }

 private:
  QString _full;
};

// A row's title over its grey subtitle, each on one line.
QVBoxLayout* titleOverSubtitle(QWidget* row, const QString& title, const QString& subtitle,
                               bool boldTitle) {
  // The returned layout has no parent yet, so the caller must add it to the row's layout. The
  // labels themselves already belong to the row.
  auto* top = new ElidedLabel(title, row);
  top->setObjectName(QStringLiteral("rowTitle"));
  if (boldTitle) {
    QFont f = top->font();
    f.setBold(true);
    top->setFont(f);
  }
  auto* bottom = new ElidedLabel(subtitle, row);
  bottom->setObjectName(QStringLiteral("rowSubtitle"));
  bottom->setStyleSheet(QStringLiteral("color: #6B7280;"));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // Together in the middle of the row, not pushed to its edges.
  texts->addStretch(1);
  texts->addWidget(top);
  texts->addWidget(bottom);
  texts->addStretch(1);
  return texts;
}

// Gives the dialog its two ways out: cancel rejects, confirm accepts. The confirm button is also
// handed back through the pointer, which must not be null, so that a caller can disable it while
// nothing is chosen.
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

// Made from the local clock, for example "Group 03-05 14:07". Two groups made within the same
// minute get the same default, so the name is no identifier.
QString defaultGroupName() {
  return pick("Group ", "群聊 ") +
         QDateTime::currentDateTime().toString(QStringLiteral("MM-dd HH:mm"));
}

// An empty result means the conversation may be written to. A group conversation counts as
// read-only both when its group is not in the state and when it carries no group id at all.
QString readOnlyReason(const ChatConversation& conversation, const GroupState& groups) {
  if (conversation.type != ChatConversationType::group) return {};
  if (conversation.groupId && groups.find(*conversation.groupId) != nullptr) return {};
  return pick("You are no longer in this group. Its messages stay here to read.",
              "你已不在此群聊中，聊天记录仅供查看。");
}

// Trimming comes first, so " ada" gives "AD" and an alias of blanks gives "?". The cut counts
// UTF-16 units, not visible characters.
QString groupMemberInitials(const std::string& alias) {
  const QString trimmed = QString::fromStdString(alias).trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  return trimmed.left(2).toUpper();
}

// The host is the QObject parent, so these screens go away with it. A port callback may come later
// than that, which is why the flows capture a QPointer instead of a bare this.
GroupScreens::GroupScreens(GroupShellPort& port, QWidget* host, GroupDetailsForm form)
    : QObject(host), _port(port), _host(host), _form(form) {}

std::vector<common::Device> GroupScreens::onlineContacts() const {
  return uniqueOnlineContacts(_port.snapshot().lanDevices);
}

// Takes the plain device list of the snapshot, where onlineContacts passes it through
// uniqueOnlineContacts first. Devices that share a fingerprint fall together in the set, which is
// enough for asking whether a member is online.
std::set<std::string> GroupScreens::onlineFingerprints() const {
  std::set<std::string> out;
  for (const common::Device& d : _port.snapshot().lanDevices) out.insert(d.fingerprint);
  return out;
}

// No error means success and shows nothing, so port callbacks can pass their result straight in.
// The host is checked because the answer may arrive after it is gone.
void GroupScreens::report(const std::optional<std::string>& error) {
  if (error && _host) _port.showSnack(*error);
}

// ----- dialogs

std::unique_ptr<QDialog> GroupScreens::buildDevicePicker(const QString& title,
                                                         const std::vector<common::Device>& devices,
                                                         bool withName, int height) {
  // The shared base of the create and add-members dialogs. After acceptance the result is on the
  // dialog: "fingerprints" as a string list and, if withName is set, "name". A caller must read
  // them before it lets the dialog go.
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(title);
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
  // The boxes are the selection; a tap anywhere on a row toggles its box.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  // The name label, field and gap take their room from the list, so the create dialog's list is
  // 420 - 70 = 350 high, while the add dialog's keeps its full 360.
  list->setFixedSize(fitWidth(_host, kDialogWidth), height - (withName ? 70 : 0));
  column->addWidget(list);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  // Nothing is ticked at first, so confirming starts out disabled; the toggle handler below
  // switches it as the selection changes.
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
    layout->addWidget(box);
    layout->addLayout(
        titleOverSubtitle(row, QString::fromStdString(device.alias), subtitleOf(device), true), 1);
    item->setSizeHint(QSize(0, 48));
    list->setItemWidget(item, row);
    boxes.push_back(box);
  }
  QObject::connect(list, &QListWidget::itemClicked, dialog.get(), [list](QListWidgetItem* item) {
    // Toggling the box from code emits toggled as well, so a click on the row and a click on the
    // box itself reach the same handler.
    if (auto* box = list->itemWidget(item)->findChild<QCheckBox*>()) box->toggle();
  });
  // A second loop, because each handler copies the boxes vector. Connected inside the first loop,
  // a handler would know only the rows made so far and could not tick later ones of the same
  // fingerprint.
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
              // Without the blocker the mirrored box would run this handler too and start
              // mirroring in turn. The set already holds the right state for the fingerprint, so
              // nothing is lost by keeping it silent.
              const QSignalBlocker block(other);
              other->setChecked(on);
            }
          }
          confirm->setEnabled(!selection->empty());
        });
  }
  QDialog* raw = dialog.get();
  // Runs while the dialog is being accepted, so the properties are in place by the time the flow
  // reads them. A cancelled dialog never gets them.
  QObject::connect(raw, &QDialog::accepted, raw, [raw, selection, name] {
    QStringList chosen;
    for (const std::string& fp : *selection) chosen << QString::fromStdString(fp);
    raw->setProperty("fingerprints", chosen);
    if (name) {
      const QString trimmed = name->text().trimmed();
      // A name cleared to blanks falls back to a default taken now, whose time may differ from the
      // one the field first showed.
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

// Leaves the trimmed text in "name", even when it is empty or unchanged; renameGroup decides
// whether there is anything to send.
std::unique_ptr<QDialog> GroupScreens::buildRenameDialog(const Group& group) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(tr8(t().general.edit()));
  auto* column = new QVBoxLayout(dialog.get());
  auto* field = new QLineEdit(QString::fromStdString(group.name), dialog.get());
  field->setObjectName(QStringLiteral("renameField"));
  field->setMinimumWidth(fitWidth(_host, 320));
  column->addWidget(field);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  field->setFocus();
  QDialog* raw = dialog.get();
  QObject::connect(raw, &QDialog::accepted, raw,
                   [raw, field] { raw->setProperty("name", field->text().trimmed()); });
  return dialog;
}

// Has no confirm button: clicking a member chooses it and accepts at once, leaving its fingerprint
// in the "fingerprint" property. Closing the dialog any other way rejects it.
std::unique_ptr<QDialog> GroupScreens::buildTransferDialog(
    const std::vector<GroupMember>& candidates) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(pick("Select new owner", "选择新群主"));
  auto* column = new QVBoxLayout(dialog.get());
  auto* list = new QListWidget(dialog.get());
  list->setObjectName(QStringLiteral("ownerChoices"));
  list->setMinimumWidth(fitWidth(_host, 320));
  // A short list of options: as tall as its rows, none marked before one is chosen.
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setTextElideMode(Qt::ElideRight);
  list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
  for (const GroupMember& m : candidates) {
    auto* item = new QListWidgetItem(QString::fromStdString(m.alias), list);
    // The fingerprint travels with the item because the visible alias need not be unique among
    // members.
    item->setData(Qt::UserRole, QString::fromStdString(m.fingerprint));
    item->setSizeHint(QSize(0, kOptionHeight));
  }
  // Three candidates give 3 * 40 + 4 = 124 px. From nine on (364) the cap of 360 applies and the
  // list scrolls.
  list->setFixedHeight(
      std::min(kListHeight, static_cast<int>(candidates.size()) * kOptionHeight + 4));
  column->addWidget(list);
  QDialog* raw = dialog.get();
  QObject::connect(list, &QListWidget::itemClicked, raw, [raw](QListWidgetItem* item) {
    raw->setProperty("fingerprint", item->data(Qt::UserRole));
    raw->accept();
  });
  return dialog;
}

// Carries no property: the answer is just whether the dialog was accepted. The label wraps, so a
// long group or member name makes the dialog taller instead of wider.
std::unique_ptr<QDialog> GroupScreens::buildConfirmDialog(const QString& title,
                                                          const QString& text) {
  auto dialog = std::make_unique<QDialog>(_host);
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog.get());
  auto* label = new QLabel(text, dialog.get());
  label->setObjectName(QStringLiteral("prompt"));
  label->setWordWrap(true);
  label->setMinimumWidth(fitWidth(_host, 320));
  column->addWidget(label);
  QPushButton* confirm = nullptr;
  column->addWidget(cancelConfirm(dialog.get(), &confirm));
  return dialog;
}

QWidget* GroupScreens::buildChips(QDialog* view, QWidget* parent, const Group& group, bool owner) {
  // Pressing a chip closes the view first, then runs its action.
  auto* chips = new QWidget(parent);
  chips->setObjectName(QStringLiteral("groupChips"));
  // Wrapping: three chips a line in the dialog, two in the narrower sheet, 8 px apart.
  const int columns = _form == GroupDetailsForm::sheet ? 2 : 3;
  auto* grid = new QGridLayout(chips);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(_form == GroupDetailsForm::sheet ? -1 : 8);
  int count = 0;
  // A copy, because the buttons are pressed later, while the view is open, when the group passed
  // in may have changed or gone from the port's state.
  const Group shown = group;
  QPointer<GroupScreens> self(this);
  auto chip = [&](ShellIcon icon, const QString& label, void (GroupScreens::*action)(const Group&),
                  const char* name) {
    auto* button = new QToolButton(chips);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(shellIcon(icon, QColor(0xFF374151), 16));
    button->setText(label);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Fills row by row: the fifth chip has count 4, so it lands in row 1, column 1 with three
    // columns, and in row 2, column 0 with two.
    grid->addWidget(button, count / columns, count % columns);
    ++count;
    // With the view as context, the connection ends when the view does. done() hides the view
    // before the action opens a dialog of its own, so the two do not stack, and self is checked
    // only afterwards because closing may run other code.
    QObject::connect(button, &QToolButton::clicked, view, [view, self, shown, action] {
      view->done(QDialog::Accepted);
      if (self) (self->*action)(shown);
    });
  };
  chip(ShellIcon::refresh, tr8(t().chatUi.refresh()), &GroupScreens::syncGroup, "refreshChip");
  // A member who is not the owner gets just the refresh and leave chips; the owner gets those and
  // the four managing ones.
  if (owner) {
    chip(ShellIcon::pencil, tr8(t().general.edit()), &GroupScreens::renameGroup, "editChip");
    chip(ShellIcon::groupAdd, pick("Add members", "添加成员"), &GroupScreens::showAddMembersDialog,
         "addChip");
    chip(ShellIcon::undo, pick("Transfer ownership", "转让群主"),
         &GroupScreens::showTransferOwnerDialog, "transferChip");
    chip(ShellIcon::cross, pick("Dissolve group", "解散群聊"), &GroupScreens::confirmDissolveGroup,
         "dissolveChip");
  }
  chip(ShellIcon::back, tr8(t().general.delete_()), &GroupScreens::leaveGroup, "leaveChip");
  return chips;
}

// Builds one row per member in the group's own order: avatar, texts, online dot, role mark and,
// for the owner, a menu. Online state is read from the snapshot once, so an open view does not
// follow later changes.
QListWidget* GroupScreens::buildMemberList(QDialog* view, QWidget* parent, const Group& group,
                                           bool owner) {
  const std::set<std::string> online = onlineFingerprints();
  const std::string me = _port.snapshot().selfFingerprint;
  // The dialog's rows are dense with no side inset; the sheet's have the standard size.
  const bool sheet = _form == GroupDetailsForm::sheet;
  const int avatarSize = sheet ? 40 : 36;
  const int rowHeight = sheet ? 60 : 48;
  const int inset = sheet ? 16 : 0;
  const Group shown = group;
  QPointer<GroupScreens> self(this);
  auto* members = new QListWidget(parent);
  members->setObjectName(QStringLiteral("memberList"));
  members->setSelectionMode(QAbstractItemView::NoSelection);
  members->setFocusPolicy(Qt::NoFocus);
  if (sheet) members->setFrameShape(QFrame::NoFrame);
  for (const GroupMember& m : group.members) {
    auto* item = new QListWidgetItem(members);
    auto* row = new QWidget(members);
    row->setObjectName(QStringLiteral("member:") + QString::fromStdString(m.fingerprint));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(inset, 2, inset, 2);
    auto* avatar = new QLabel(row);
    avatar->setObjectName(QStringLiteral("memberAvatar"));
    avatar->setPixmap(roundAvatarPixmap(groupMemberInitials(m.alias), std::nullopt,
                                        QColor(0xFFE5E7EB), QColor(0xFF374151), avatarSize));
    layout->addWidget(avatar);
    // A member without a known address shows its fingerprint, which still tells apart members of
    // the same alias.
    const QString subtitle =
        m.peerIp ? QString::fromStdString(*m.peerIp) : QString::fromStdString(m.fingerprint);
    layout->addLayout(titleOverSubtitle(row, QString::fromStdString(m.alias), subtitle, false), 1);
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
    // The menu appears only when the viewer owns the group, and never on the viewer's own row or
    // the owner's, so the owner cannot be demoted or removed from here.
    if (owner && m.fingerprint != me && m.fingerprint != group.ownerFingerprint) {
      auto* more = new QToolButton(row);
      more->setObjectName(QStringLiteral("memberMenu"));
      more->setIcon(shellIcon(ShellIcon::more, QColor(0xFF6B7280), 18));
      more->setPopupMode(QToolButton::InstantPopup);
      more->setAutoRaise(true);
      more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
      auto* menu = new QMenu(more);
      // The helper itself works by reference, since it is used only within this pass of the loop.
      // The handler it connects runs much later, so it takes the group, member and action by
      // value.
      auto add = [&](const QString& label, GroupMemberAction action) {
        QAction* entry = menu->addAction(label);
        const GroupMember target = m;
        QObject::connect(entry, &QAction::triggered, view, [view, self, shown, target, action] {
          view->done(QDialog::Accepted);
          if (self) self->handleMemberAction(shown, target, action);
        });
      };
      // One role entry per row, depending on the present role: a plain member can be made admin,
      // and any other role offers the way back to plain member.
      if (m.role == GroupMemberRole::member)
        add(pick("Make admin", "设为管理员"), GroupMemberAction::makeAdmin);
      else
        add(pick("Remove admin", "取消管理员"), GroupMemberAction::removeAdmin);
      add(pick("Remove from group", "移出群聊"), GroupMemberAction::removeMember);
      more->setMenu(menu);
      layout->addWidget(more);
    }
    item->setSizeHint(QSize(0, rowHeight));
    members->setItemWidget(item, row);
  }
  return members;
}

std::unique_ptr<QDialog> GroupScreens::buildDetailsDialog(const Group& group) {
  if (_form == GroupDetailsForm::sheet) return buildDetailsSheet(group);
  // Ownership is decided by comparing fingerprints with the snapshot when the view is built, and
  // this alone decides whether the managing chips and member menus exist.
  const bool owner = group.ownerFingerprint == _port.snapshot().selfFingerprint;
  auto dialog = std::make_unique<QDialog>(_host);
  QDialog* raw = dialog.get();
  dialog->setWindowTitle(QString::fromStdString(group.name));
  auto* column = new QVBoxLayout(raw);
  auto* content = new QWidget(raw);
  content->setFixedSize(fitWidth(_host, kDialogWidth), kListHeight);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  inner->addWidget(buildChips(raw, content, group, owner));
  inner->addSpacing(12);
  // The stretch of 1 gives the list whatever height the chips leave in the fixed content, so more
  // lines of chips mean a shorter, scrolling list.
  inner->addWidget(buildMemberList(raw, content, group, owner), 1);
  column->addWidget(content);
  auto* buttons = new QDialogButtonBox(raw);
  QPushButton* close = buttons->addButton(tr8(t().general.close()), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("closeButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, raw, &QDialog::reject);
  column->addWidget(buttons);
  return dialog;
}

std::unique_ptr<QDialog> GroupScreens::buildDetailsSheet(const Group& group) {
  const bool owner = group.ownerFingerprint == _port.snapshot().selfFingerprint;
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("groupSheetContent"));
  // 520 high, but never taller than the window it rises in.
  int height = kSheetHeight;
  if (_host && _host->window()->height() > 0)
    height = std::min(height, _host->window()->height() - kSheetFrame);
  // A 500 px window gives min(520, 500 - 64) = 436. A 240 px window would give 176 and is lifted
  // to 200, so some of the list stays usable.
  content->setFixedHeight(std::max(height, 200));
  // The sheet is made before its content is filled, because the chips and member menus need it as
  // the view they close.
  auto sheet = std::make_unique<CustomBottomSheet>(QString(), QString(), content, _host);
  QDialog* raw = sheet.get();
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  auto* name = new QLabel(QString::fromStdString(group.name), content);
  name->setObjectName(QStringLiteral("groupSheetName"));
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPixelSize(17);
  name->setFont(bold);
  auto* count = new QLabel(QString::number(group.members.size()), content);
  count->setObjectName(QStringLiteral("groupSheetCount"));
  count->setStyleSheet(QStringLiteral("color: #6B7280;"));
  inner->addWidget(name);
  inner->addWidget(count);
  inner->addSpacing(12);
  inner->addWidget(buildChips(raw, content, group, owner));
  inner->addSpacing(8);
  inner->addWidget(buildMemberList(raw, content, group, owner), 1);
  return sheet;
}

// ----- flows

void GroupScreens::createGroupConversation() {
  // This list is kept for the whole flow: the ticked fingerprints are matched against it
  // afterwards, so a device that goes offline while the dialog is open is still included.
  const std::vector<common::Device> contacts = onlineContacts();
  if (contacts.empty()) {
    _port.showSnack(std::string(t().chatUi.noOnlineContacts()));
    return;
  }
  std::unique_ptr<QDialog> dialog = buildCreateDialog(contacts);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog->property("fingerprints").toStringList();
  std::vector<common::Device> devices;
  // Walks the contacts rather than the chosen list, so the devices keep the contacts' order and
  // come with their full data, not just a fingerprint.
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
    // For example, 2 of 3 reached shows a notice. It is no failure: the group exists, and its
    // conversation is opened below all the same.
    if (created->reached < created->pushed) {
      self->_port.showSnack(
          pick("Group created; %1 of %2 members reached", "群聊已创建；已送达 %1/%2 位成员")
              .arg(created->reached)
              .arg(created->pushed)
              .toStdString());
    }
    // A page that shows conversations in its own way sets openCreated; otherwise the port opens
    // the new one.
    if (self->openCreated)
      self->openCreated(created->conversationId);
    else
      self->_port.openConversation(created->conversationId);
  });
}

void GroupScreens::showGroupDetails(const std::string& groupId) {
  // The pointer leads into the port's state and is used only to build the view, which copies what
  // its handlers need. It is not touched after execDialog, during which that state may change. An
  // unknown id opens nothing.
  const Group* group = _port.snapshot().groups.find(groupId);
  if (group == nullptr) return;
  std::unique_ptr<QDialog> dialog = buildDetailsDialog(*group);
  execDialog(*dialog);
}

// Role changes go to the port at once, and only removal asks first. All three share one callback,
// which reports an error and stays silent on success.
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

// The port is asked only after confirmation. afterLeaving runs only if leaving succeeded, so after
// an error the page stays where it is with the message shown.
void GroupScreens::leaveGroup(const Group& group) {
  std::unique_ptr<QDialog> confirm = buildConfirmDialog(
      tr8(t().general.delete_()),
      pick("Leave \"%1\"? Its messages stay, read-only.", "确认退出“%1”？聊天记录将保留（只读）。")
          .arg(QString::fromStdString(group.name)));
  if (execDialog(*confirm) != QDialog::Accepted) return;
  QPointer<GroupScreens> self(this);
  _port.leaveGroup(group.id, [self](std::optional<std::string> error) {
    if (!self) return;
    self->report(error);
    if (!error && self->afterLeaving) self->afterLeaving();
  });
}

void GroupScreens::syncGroup(const Group& group) {
  QPointer<GroupScreens> self(this);
  _port.syncGroup(group.id, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

// The group reference has to stay valid while the dialog runs, as id and name are read afterwards.
// The chip handlers see to that by passing their own copy. The same holds for the other flows that
// open a dialog.
void GroupScreens::renameGroup(const Group& group) {
  std::unique_ptr<QDialog> dialog = buildRenameDialog(group);
  if (execDialog(*dialog) != QDialog::Accepted) return;
  const std::string name = dialog->property("name").toString().toStdString();
  // An empty name or the one the group already has is dropped silently, with no request to the
  // port.
  if (name.empty() || name == group.name) return;
  QPointer<GroupScreens> self(this);
  _port.renameGroup(group.id, name, [self](std::optional<std::string> error) {
    if (self) self->report(error);
  });
}

void GroupScreens::showAddMembersDialog(const Group& group) {
  std::vector<common::Device> candidates;
  // Only online contacts who are not yet members are offered. If that leaves nobody, a notice
  // takes the place of an empty dialog.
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
    // The new owner must be online now and must not hold the owner role already; admins and plain
    // members are equally eligible.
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
    // The screens may be gone by the time the answer comes, so this check precedes any use of
    // self. On success it ends as leaving does, through afterLeaving.
    if (!self) return;
    self->report(error);
    if (!error && self->afterLeaving) self->afterLeaving();
  });
}

}  // namespace zt::app
