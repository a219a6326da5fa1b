/*
 * Keeps a working copy of a name and picture and turns it into a result on Save. A pick runs in
 * three stages: pickAvatar gets a path on the Qt thread, a pool thread normalizes the file, and
 * finishPick takes the outcome back on the Qt thread. _picking spans all three and blocks a second
 * pick. updateState brings the widgets in line with the name, the avatar and that flag, so it has
 * to follow a change to any of them. edit() wraps the dialog in a blocking call.
 */
#include "app/widget/dialogs/profile_editor_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/widget/chat/device_avatar.h"
#include "app/widget/dialogs/avatar_normalizer.h"
#include "app/widget/settings_texts.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("ProfileEditor");

constexpr int kContentWidth = 360;
constexpr double kPreviewRadius = 40;

// Clicks on the preview start a pick.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> onClick)
      : QObject(parent), _onClick(std::move(onClick)) {}
  // Reacts to the release of any mouse button. Returning false lets the event go on to the
  // preview.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) _onClick();
    return false;
  }

 private:
  std::function<void()> _onClick;
};

}  // namespace

ProfileEditorDialog::ProfileEditorDialog(const QString& alias,
                                         const std::optional<QString>& avatarBase64,
                                         QWidget* parent)
    : QDialog(parent), _avatar(avatarBase64) {
  setObjectName(QStringLiteral("profileEditorDialog"));
  setWindowTitle(q(t().general.edit()));
  auto* column = new QVBoxLayout(this);
  auto* heading = new QLabel(q(t().general.edit()), this);
  QFont font = heading->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  heading->setFont(font);
  column->addWidget(heading);

  auto* previewBox = new QWidget(this);
  // The box is 88 px wide for an 80 px preview, which leaves room for the badge: it starts at 88 -
  // 28 = 60 and ends at 86, overlapping the lower right of the picture.
  previewBox->setFixedSize(int(kPreviewRadius * 2) + 8, int(kPreviewRadius * 2) + 8);
  _preview = new DeviceAvatar(previewBox);
  AvatarLook look;
  look.radius = kPreviewRadius;
  _preview->setLook(look);
  _preview->setGeometry(0, 0, int(kPreviewRadius * 2), int(kPreviewRadius * 2));
  _preview->setCursor(Qt::PointingHandCursor);
  // The filter is a child of the preview and is deleted with it.
  _preview->installEventFilter(new ClickFilter(_preview, [this] { pickAvatar(); }));
  _badge = new QToolButton(previewBox);
  _badge->setObjectName(QStringLiteral("avatarBadge"));
  _badge->setFixedSize(26, 26);
  _badge->setGeometry(previewBox->width() - 28, previewBox->height() - 28, 26, 26);
  _badge->setStyleSheet(
      QStringLiteral("QToolButton { border-radius: 13px; background: palette(highlight); "
                     "color: palette(highlighted-text); }"));
  connect(_badge, &QToolButton::clicked, this, &ProfileEditorDialog::pickAvatar);
  column->addWidget(previewBox, 0, Qt::AlignHCenter);

  _edit = new QPushButton(q(t().general.edit()), this);
  _edit->setObjectName(QStringLiteral("editAvatarButton"));
  _edit->setFlat(true);
  connect(_edit, &QPushButton::clicked, this, &ProfileEditorDialog::pickAvatar);
  column->addWidget(_edit, 0, Qt::AlignHCenter);

  auto* label = new QLabel(q(t().settingsTab.network.alias()), this);
  column->addWidget(label);
  _name = new QLineEdit(alias, this);
  _name->setObjectName(QStringLiteral("profileNameField"));
  connect(_name, &QLineEdit::textChanged, this, &ProfileEditorDialog::updateState);
  connect(_name, &QLineEdit::returnPressed, this, [this] {
    if (!_name->text().trimmed().isEmpty()) save();
  });
  column->addWidget(_name);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(q(t().general.cancel()), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  _save = buttons->addButton(q(t().general.save()), QDialogButtonBox::AcceptRole);
  _save->setObjectName(QStringLiteral("saveButton"));
  _save->setDefault(true);
  connect(_save, &QPushButton::clicked, this, &ProfileEditorDialog::save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  setFixedWidth(kContentWidth + 48);
  _name->setFocus();
  // Runs last because it touches the name field, both buttons, the badge and the preview, which
  // must all exist by now.
  updateState();
}

void ProfileEditorDialog::updateState() {
  const QString name = _name->text();
  // A name of blanks alone counts as empty, by the same trimmed test that save() applies.
  _save->setEnabled(!name.trimmed().isEmpty());
  _edit->setEnabled(!_picking);
  _preview->setName(name);
  _preview->setAvatarBase64(_avatar.value_or(QString()));
  _badge->setText(_picking ? QStringLiteral("…") : QStringLiteral("✎"));
}

void ProfileEditorDialog::pickAvatar() {
  // The preview and badge are not disabled during a pick, so their clicks can still arrive here.
  if (_picking) return;
  // Set before asking for the file, since the file dialog runs its own event loop.
  _picking = true;
  updateState();
  std::optional<QString> path;
  if (pickFile) {
    path = pickFile();
  } else {
    const QString filter = q(t().dialogs.profileEditor.imageTypeLabel()) +
                           QStringLiteral(" (*.png *.jpg *.jpeg *.webp)");
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    if (!chosen.isEmpty()) path = chosen;
  }
  if (!path) {
    // Cancelling also ends in finishPick, so the flag is cleared and pickingFinished is emitted on
    // this path too.
    finishPick(std::nullopt);
    return;
  }
  // The dialog may be gone before the decoding ends. The worker only carries this pointer along,
  // and it is tested on the Qt thread, where the dialog is destroyed.
  QPointer<ProfileEditorDialog> self(this);
  const QString file = *path;
  // Decoding a large photo takes a moment: never on the Qt thread.
  QThreadPool::globalInstance()->start([self, file] {
    // Stays empty both when the picture is refused and when reading throws, so finishPick treats
    // the two alike.
    std::optional<QString> avatar;
    try {
      avatar = normalizeAvatarFile(file);
    } catch (const std::exception& e) {
      kLog.warning("Could not read the picked picture", std::string(e.what()));
    }
    // The call is queued on the application object, not on the dialog, because the worker cannot
    // know whether the dialog still exists. It runs in that object's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, avatar] {
          if (self) self->finishPick(avatar);
        },
        Qt::QueuedConnection);
  });
}

void ProfileEditorDialog::finishPick(std::optional<QString> avatar) {
  // No new avatar means keep the old one, so a failed or cancelled pick never clears the picture.
  if (avatar) _avatar = std::move(avatar);
  _picking = false;
  updateState();
  emit pickingFinished();
}

// The empty test is repeated here although the button is disabled then, so the result can never
// hold an empty alias. Saving while a pick runs uses the avatar held so far.
void ProfileEditorDialog::save() {
  const QString name = _name->text().trimmed();
  if (name.isEmpty()) return;
  _result = ProfileEditorResult{
      name.toStdString(),
      _avatar ? std::optional<std::string>(_avatar->toStdString()) : std::nullopt};
  accept();
}

std::optional<ProfileEditorResult> ProfileEditorDialog::edit(
    QWidget* parent, const std::string& alias, const std::optional<std::string>& avatarBase64) {
  // The QPointer notices when the parent deletes the dialog during exec(); the call then returns
  // none.
  QPointer<ProfileEditorDialog> dialog = new ProfileEditorDialog(
      QString::fromStdString(alias),
      avatarBase64 ? std::optional<QString>(QString::fromStdString(*avatarBase64)) : std::nullopt,
      parent);
  dialog->exec();
  if (!dialog) return std::nullopt;
  // The return value of exec() is not needed: only save() fills the result, so a cancelled dialog
  // yields none.
  std::optional<ProfileEditorResult> result = dialog->profileResult();
  delete dialog;
  return result;
}

}  // namespace zt::app
