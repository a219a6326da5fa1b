/*
 * Lets the user adjust an incoming offer before taking it: the folder to save in, which files to
 * accept and under which names. The page keeps no selection of its own; the view model holds it as
 * pairs of file id and save name, where a file without a pair is skipped. Edits on the page and in
 * the quick actions dialog wrap that selection in a map for the one session, run a
 * receive_selection function over it and hand the result back through setSelection. The rows are
 * built once in the constructor, and the view model's changed signal then refreshes their contents
 * through rebuild.
 */
#include "app/pages/transfer/receive_options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/widget/custom_icon_button.h"
#include "app/widget/file_thumbnail.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

namespace rs = receive_selection;

constexpr int kMaxWidth = 600;
constexpr int kTypeIcon = 46;
constexpr QRgb kOrange = 0xFFFF9800;
constexpr int kDialogMinWidth = 360;

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(22);
  label->setFont(f);
  return label;
}

// Used for validation messages. The stylesheet gets the colour through name(), which gives #ff9800
// for kOrange and leaves the alpha out.
QLabel* orangeText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kOrange).name()));
  return label;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// ----- the file name dialog

FileNameInputDialog::FileNameInputDialog(const QString& originalName, const QString& initialName,
                                         QWidget* parent)
    : QDialog(parent), _original(originalName) {
  setWindowTitle(tr8(t().dialogs.fileNameInput.title()));
  setMinimumWidth(kDialogMinWidth);
  auto* column = new QVBoxLayout(this);
  auto* title = heading(tr8(t().dialogs.fileNameInput.title()), this);
  column->addWidget(title);
  column->addWidget(
      new QLabel(qs(t().dialogs.fileNameInput.original(originalName.toStdString())), this));
  column->addSpacing(10);
  _field = new QLineEdit(initialName, this);
  _field->setObjectName(QStringLiteral("fileNameField"));
  column->addWidget(_field);
  column->addSpacing(5);
  _error = orangeText(QString(), this);
  _error->setObjectName(QStringLiteral("fileNameError"));
  _error->hide();
  column->addWidget(_error);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(tr8(t().general.cancel()), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* confirm = new QPushButton(tr8(t().general.confirm()), this);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  makePrimary(confirm);
  // Dialog buttons are auto-default in Qt, so Enter could press one of them as well as fire the
  // field's returnPressed. Turning that off leaves Enter to the connection with submit below.
  confirm->setAutoDefault(false);
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, this, &FileNameInputDialog::submit);
  connect(_field, &QLineEdit::returnPressed, this, &FileNameInputDialog::submit);
  // Connected after the field got its initial name, so the dialog opens without an error and
  // validates from the first edit on. The text is trimmed here, so typing "my " on the way to "my
  // file" is judged as "my"; submit tests the raw text instead.
  connect(_field, &QLineEdit::textChanged, this,
          [this](const QString& text) { validate(text.trimmed()); });
  _field->setFocus();
}

// Both the test and the display: it sets or hides the error line as a side effect and returns true
// when the text can be used. Empty text is tested first because it has a message of its own.
bool FileNameInputDialog::validate(const QString& text) {
  QString error;
  if (text.isEmpty())
    error = tr8(t().sanitization.empty());
  else if (!isValidFileName(text.toStdString()))
    error = tr8(t().sanitization.invalid());
  _error->setText(error);
  _error->setVisible(!error.isEmpty());
  return error.isEmpty();
}

// Runs for the confirm button and for Enter. On a refused name the dialog stays open with the
// error showing; otherwise the result is stored in _name before accept() ends exec(), so the
// caller can read it once the dialog reports Accepted.
void FileNameInputDialog::submit() {
  const QString name = _field->text().trimmed();
  // What was typed counts, so trailing spaces are refused rather than silently dropped.
  if (!validate(_field->text())) return;
  QString result = name;
  // A name typed without any dot takes over the original's extension: with "photo.jpg" as the
  // original, "cat" becomes "cat.jpg". Typing "cat.png" keeps "cat.png", and an original without a
  // dot, such as "README", adds nothing.
  if (!name.contains(QLatin1Char('.')) && _original.contains(QLatin1Char('.'))) {
    const std::string ext = extension(_original.toStdString());
    if (!ext.empty()) result += QStringLiteral(".") + qs(ext);
  }
  _name = result;
  accept();
}

// ----- the quick actions dialog

QuickActionsDialog::QuickActionsDialog(ReceivePageVm& vm, QWidget* parent)
    : QDialog(parent), _vm(vm), _exampleId(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setWindowTitle(tr8(t().dialogs.quickActions.title()));
  setMinimumWidth(kDialogMinWidth);
  auto* column = new QVBoxLayout(this);
  column->addWidget(heading(tr8(t().dialogs.quickActions.title()), this));
  auto* toggle = new QHBoxLayout;
  auto* group = new QButtonGroup(this);
  auto* counter = new QPushButton(tr8(t().dialogs.quickActions.counter()), this);
  counter->setObjectName(QStringLiteral("counterButton"));
  auto* random = new QPushButton(tr8(t().dialogs.quickActions.random()), this);
  random->setObjectName(QStringLiteral("randomButton"));
  // The button group is exclusive by default, so checking one mode unchecks the other and one of
  // the two stays pressed.
  for (QPushButton* b : {counter, random}) {
    b->setCheckable(true);
    b->setAutoDefault(false);
    group->addButton(b);
    toggle->addWidget(b);
  }
  counter->setChecked(true);
  toggle->addStretch(1);
  column->addLayout(toggle);
  column->addSpacing(10);

  _counterPart = new QWidget(this);
  auto* counterColumn = new QVBoxLayout(_counterPart);
  counterColumn->setContentsMargins(0, 0, 0, 0);
  counterColumn->setSpacing(5);
  counterColumn->addWidget(new QLabel(tr8(t().dialogs.quickActions.prefix()), _counterPart));
  _prefix = new QLineEdit(_counterPart);
  _prefix->setObjectName(QStringLiteral("prefixField"));
  counterColumn->addWidget(_prefix);
  // Lives inside _counterPart, so random mode hides it along with the prefix field even while the
  // prefix is invalid.
  _invalid = orangeText(tr8(t().sanitization.invalid()), _counterPart);
  _invalid->setObjectName(QStringLiteral("prefixInvalid"));
  counterColumn->addWidget(_invalid);
  counterColumn->addSpacing(5);
  _padZero = new QCheckBox(tr8(t().dialogs.quickActions.padZero()), _counterPart);
  _sortFirst = new QCheckBox(tr8(t().dialogs.quickActions.sortBeforeCount()), _counterPart);
  counterColumn->addWidget(_padZero);
  counterColumn->addWidget(_sortFirst);
  column->addWidget(_counterPart);
  column->addSpacing(10);
  _example = new QLabel(this);
  _example->setObjectName(QStringLiteral("exampleLine"));
  column->addWidget(_example);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(tr8(t().general.cancel()), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* confirmButton = new QPushButton(tr8(t().general.confirm()), this);
  confirmButton->setObjectName(QStringLiteral("confirmButton"));
  makePrimary(confirmButton);
  // Keeps Enter in the prefix field from pressing a button through Qt's auto-default handling; no
  // returnPressed is connected in this dialog.
  for (QPushButton* b : {cancel, confirmButton}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);

  connect(counter, &QPushButton::clicked, this, [this] {
    _random = false;
    update();
  });
  connect(random, &QPushButton::clicked, this, [this] {
    _random = true;
    update();
  });
  // An empty prefix is allowed here, unlike an empty name in the rename dialog, since the number
  // alone still makes a name such as "4.jpg".
  connect(_prefix, &QLineEdit::textChanged, this, [this](const QString& text) {
    _prefixValid = text.isEmpty() || isValidFileName(text.toStdString());
    update();
  });
  // The sort box has no such connection because the preview shows one sample name and doesn't
  // depend on the order of the files.
  connect(_padZero, &QCheckBox::toggled, this, [this] { update(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirmButton, &QPushButton::clicked, this, &QuickActionsDialog::confirm);
  _prefix->setFocus();
  // Brings the visible parts and the preview in line with the starting state, as none of the
  // signals above has fired yet.
  update();
}

// Returns null when no push button in the dialog carries that object name.
QPushButton* QuickActionsDialog::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Hides QWidget::update() and has nothing to do with repainting: it derives the visible parts and
// the preview from _random, _prefixValid, the prefix and the padding box. The sample number is
// fixed, so the prefix "img_" shows "img_04.jpg" with padding and "img_4.jpg" without. The random
// preview reuses _exampleId, made once per dialog, so it doesn't jump with each refresh.
void QuickActionsDialog::update() {
  _counterPart->setVisible(!_random);
  _invalid->setVisible(!_prefixValid);
  const QString example = tr8(t().general.example()) + QStringLiteral(": ");
  if (_random)
    _example->setText(example + _exampleId + QStringLiteral(".jpg"));
  else
    _example->setText(example + _prefix->text() +
                      (_padZero->isChecked() ? QStringLiteral("04.jpg") : QStringLiteral("4.jpg")));
}

// Applies the chosen naming to the view model's current selection and closes. The
// receive_selection functions work on a map of sessions, so the selection is wrapped under its
// session id first and taken out again with selectionFor.
void QuickActionsDialog::confirm() {
  const std::string id = _vm.offer().sessionId;
  const ReceivingSelections one{{id, _vm.selection()}};
  if (_random) {
    // Passes a generator for fresh ids, so the id in the preview is a sample and not a name that
    // will be used. The prefix isn't checked in this mode; a bad one left in the hidden field
    // doesn't block confirming.
    _vm.setSelection(rs::selectionFor(
        rs::applyRandom(
            one, id,
            [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }),
        id));
  } else {
    if (!_prefixValid) return;  // stays open; the orange line says why
    _vm.setSelection(
        rs::selectionFor(rs::applyCounter(one, _padZero->isChecked(), _prefix->text().toStdString(),
                                          id, _sortFirst->isChecked()),
                         id));
  }
  accept();
}

// ----- the page

ReceiveOptionsPage::ReceiveOptionsPage(std::shared_ptr<ReceivePageVm> vm, QWidget* parent)
    : QWidget(parent), _vm(std::move(vm)) {
  setObjectName(QStringLiteral("receiveOptionsPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The holder follows the width of the viewport, while _body stops growing at kMaxWidth and sits
  // in the middle of what a wider window leaves over.
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  _body = new QWidget(holder);
  _body->setMaximumWidth(kMaxWidth);
  centre->addWidget(_body);
  scroll->setWidget(holder);

  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(15, 20, 15, 20);
  column->setSpacing(0);
  auto* destinationRow = new QHBoxLayout;
  destinationRow->setSpacing(10);
  destinationRow->addWidget(heading(tr8(t().receiveOptionsPage.destination()), _body));
  auto* pick = new CustomIconButton(
      shellIcon(ShellIcon::pencil, QColor(0xFF4B5563), 20),
      [this] {
        std::optional<std::string> folder;
        // A set pickDirectory replaces the system dialog. Cancelling leaves folder empty on either
        // path, since the system dialog returns an empty string then, and the destination stays as
        // it was.
        if (pickDirectory) {
          folder = pickDirectory();
        } else {
          const QString chosen = QFileDialog::getExistingDirectory(
              this, tr8(t().receiveOptionsPage.destination()), _destination->text());
          if (!chosen.isEmpty()) folder = chosen.toStdString();
        }
        if (folder) _vm->setDestinationDirectory(*folder);
      },
      _body);
  pick->setObjectName(QStringLiteral("pickDestinationButton"));
  destinationRow->addWidget(pick);
  destinationRow->addStretch(1);
  column->addLayout(destinationRow);
  column->addSpacing(5);
  _destination = new QLabel(_body);
  _destination->setObjectName(QStringLiteral("destination"));
  _destination->setWordWrap(true);
  column->addWidget(_destination);
  column->addSpacing(20);

  auto* filesRow = new QHBoxLayout;
  filesRow->setSpacing(10);
  filesRow->addWidget(heading(tr8(t().general.files()), _body));
  auto* quick = new CustomIconButton(
      shellIcon(ShellIcon::bulb, QColor(0xFF4B5563), 20),
      [this] {
        // A set quickActions replaces the dialog. Otherwise the dialog lives on the stack and runs
        // modally; it borrows the view model by reference, which this page keeps alive through its
        // shared pointer.
        if (quickActions) {
          quickActions();
          return;
        }
        QuickActionsDialog dialog(*_vm, this);
        dialog.exec();
      },
      _body);
  quick->setObjectName(QStringLiteral("quickActionsButton"));
  quick->setToolTip(tr8(t().dialogs.quickActions.title()));
  auto* undo = new CustomIconButton(
      shellIcon(ShellIcon::undo, QColor(0xFF4B5563), 20),
      [this] {
        // Reset takes the same path as a single edit, but hands setFiles the offer's complete file
        // list, including files that are skipped at the moment.
        changeSelection([this](const ReceivingSelections& all, const std::string& id) {
          return rs::setFiles(all, id, _vm->offer().files);
        });
      },
      _body);
  undo->setObjectName(QStringLiteral("undoButton"));
  undo->setToolTip(tr8(t().general.reset()));
  filesRow->addWidget(quick);
  filesRow->addWidget(undo);
  filesRow->addStretch(1);
  column->addLayout(filesRow);
  column->addSpacing(5);
  _rows = new QWidget(_body);
  _rowsLayout = new QVBoxLayout(_rows);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setSpacing(10);
  column->addWidget(_rows);
  column->addStretch(1);

  // One row per offered file, in the offer's order; rebuild and the row accessors rely on index i
  // meaning the same file in both lists. Names, states and ticks are left blank here and filled in
  // by rebuild.
  for (std::size_t i = 0; i < _vm->offer().files.size(); ++i) {
    // A copy, because the button and check box handlers below capture the file and run long after
    // this loop has ended.
    const common::FileDto file = _vm->offer().files[i];
    auto* row = new QWidget(_rows);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setPixmap(
        fileTypeIcon(file.fileType, QColor(0xFF4B5563), kTypeIcon).pixmap(kTypeIcon, kTypeIcon));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("fileName"));
    QFont f = name->font();
    f.setPixelSize(16);
    name->setFont(f);
    // Ignores the text's own width, so a long file name can't force the row wider than the page;
    // the stretch factor gives the column the space left beside the icon and buttons.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* state = new QLabel(row);
    state->setObjectName(QStringLiteral("fileState"));
    texts->addWidget(name);
    texts->addWidget(state);
    line->addLayout(texts, 1);
    auto* edit = new CustomIconButton(
        shellIcon(ShellIcon::pencil, QColor(0xFF4B5563), 20),
        [this, file] {
          // Looked up at click time, so the dialog starts from the latest name rather than the one
          // known when the row was built. A skipped file has no entry and nothing to rename. The
          // current name is copied out before the dialog runs its own event loop, during which the
          // selection may change.
          const FileNameSelection& s = _vm->selection();
          auto it =
              std::find_if(s.begin(), s.end(), [&](const auto& e) { return e.first == file.id; });
          if (it == s.end()) return;
          const QString current = qs(it->second);
          std::optional<QString> renamed;
          if (editName) {
            renamed = editName(qs(file.fileName), current);
          } else {
            FileNameInputDialog dialog(qs(file.fileName), current, this);
            if (dialog.exec() == QDialog::Accepted) renamed = dialog.name();
          }
          if (!renamed) return;
          changeSelection([&](const ReceivingSelections& all, const std::string& id) {
            return rs::rename(all, id, file.id, renamed->toStdString());
          });
        },
        row);
    edit->setObjectName(QStringLiteral("renameButton"));
    line->addWidget(edit);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("selectBox"));
    // Uses clicked rather than toggled: clicked fires for the user's action but not for
    // setChecked, so rebuild can set the boxes without starting another selection change.
    connect(box, &QCheckBox::clicked, this, [this, file](bool checked) {
      changeSelection([&](const ReceivingSelections& all, const std::string& id) {
        return checked ? rs::select(all, id, file) : rs::unselect(all, id, file.id);
      });
    });
    line->addWidget(box);
    _rowsLayout->addWidget(row);
    _rowWidgets.push_back(row);
  }

  // Passing this as the context ends the connection with the page, even if another owner keeps the
  // view model alive. The direct call to rebuild fills the rows for the first time.
  connect(_vm.get(), &ReceivePageVm::changed, this, &ReceiveOptionsPage::rebuild);
  rebuild();
}

// Shared path for select, unselect, rename and reset. The change gets a map holding just this
// session, for example {s1: {f1: "a.jpg"}}, together with the id s1; the entry for s1 in its
// result becomes the new selection.
void ReceiveOptionsPage::changeSelection(
    const std::function<ReceivingSelections(const ReceivingSelections&, const std::string&)>&
        change) {
  const std::string id = _vm->offer().sessionId;
  _vm->setSelection(rs::selectionFor(change({{id, _vm->selection()}}, id), id));
}

// An offer without a destination directory counts as having nothing to adjust. Code that
// dereferences the optional has to test this first, as rebuild does.
bool ReceiveOptionsPage::isBlank() const {
  return !_vm->offer().destinationDirectory.has_value();
}

// Searches inside the row, not the page, because the rows share the same object names. A row out
// of range makes at() throw; a negative one does too, as it turns into a huge unsigned index.
QCheckBox* ReceiveOptionsPage::checkBox(int row) const {
  return _rowWidgets.at(std::size_t(row))->findChild<QCheckBox*>(QStringLiteral("selectBox"));
}

QLabel* ReceiveOptionsPage::nameLabel(int row) const {
  return _rowWidgets.at(std::size_t(row))->findChild<QLabel*>(QStringLiteral("fileName"));
}

QLabel* ReceiveOptionsPage::stateLabel(int row) const {
  return _rowWidgets.at(std::size_t(row))->findChild<QLabel*>(QStringLiteral("fileState"));
}

QWidget* ReceiveOptionsPage::editButton(int row) const {
  return _rowWidgets.at(std::size_t(row))->findChild<QWidget*>(QStringLiteral("renameButton"));
}

// Searches the whole page, so it suits names that occur once, such as "undoButton"; a name
// repeated in the rows gives just one of them. Null when nothing matches.
QWidget* ReceiveOptionsPage::button(const char* name) const {
  return findChild<QWidget*>(QString::fromLatin1(name));
}

// Refreshes the existing widgets from the view model without creating or removing rows. The loop
// stops at the shorter of the two lists, so an offer with a different number of files can't index
// past either.
void ReceiveOptionsPage::rebuild() {
  // No receive session (it ended, or the offer came over WebRTC): nothing to adjust.
  _body->setVisible(!isBlank());
  if (isBlank()) return;
  const ReceiveOffer& offer = _vm->offer();
  _destination->setText(qs(*offer.destinationDirectory));
  const FileNameSelection& selection = _vm->selection();
  for (std::size_t i = 0; i < _rowWidgets.size() && i < offer.files.size(); ++i) {
    const common::FileDto& file = offer.files[i];
    const auto it = std::find_if(selection.begin(), selection.end(),
                                 [&](const auto& e) { return e.first == file.id; });
    // Having an entry means the file is accepted, and the entry's text is the name to save it
    // under. For "a.jpg", no entry shows it as skipped in grey, the entry "a.jpg" as unchanged,
    // and "b.jpg" as renamed in orange. Renaming a file back to its original name therefore shows
    // as unchanged again.
    const bool selected = it != selection.end();
    const std::string shown = selected ? it->second : file.fileName;
    QLabel* name = nameLabel(int(i));
    name->setText(qs(shown));
    QString state;
    QColor color;
    if (!selected) {
      state = tr8(t().general.skipped());
      color = QColor(0xFF9E9E9E);
    } else if (shown == file.fileName) {
      state = tr8(t().general.unchanged());
      color = palette().color(QPalette::Text);
    } else {
      state = tr8(t().general.renamed());
      color = QColor::fromRgba(kOrange);
    }
    stateLabel(int(i))->setText(state + QStringLiteral(" - ") + qs(asReadableFileSize(file.size)));
    stateLabel(int(i))->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // Renaming needs an entry in the selection, so the button is disabled for skipped files until
    // they are ticked again.
    editButton(int(i))->setEnabled(selected);
    checkBox(int(i))->setChecked(selected);
  }
}

}  // namespace zt::app
