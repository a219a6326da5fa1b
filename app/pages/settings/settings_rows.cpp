/*
 * Builds the widgets of a settings pane and reports what the user does through callbacks. The row
 * builders share one frame from labelled(), a stretching label with the control placed after it,
 * and toggleRow(), buttonRow() and controlRow() hand a widget back through a reference parameter.
 * The callbacks hang on signals that setText() and setChecked() don't emit, so a refresh can write
 * values without being taken for an edit. Cards, rows and controls passed in are reparented to the
 * piece that holds them, which then owns them.
 */
#include "app/pages/settings/settings_rows.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/widget/settings_texts.h"
#include "app/widget/start_aligned_label.h"

namespace zt::app {

QWidget* paneBody(const QString& title, const std::vector<QWidget*>& cards, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("paneBody"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The window's own background shows through.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 20, 24, 24);
  column->setSpacing(16);
  auto* heading = new QLabel(title, content);
  heading->setObjectName(QStringLiteral("paneTitle"));
  alignAtLayoutStart(heading);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  for (QWidget* card : cards) {
    card->setParent(content);
    column->addWidget(card);
  }
  // The stretch takes the spare height when the cards are short, so they stay at the top instead
  // of spreading over the pane.
  column->addStretch(1);
  // The layout has to be in place before setWidget(); added afterwards, it would leave the content
  // invisible.
  scroll->setWidget(content);
  return scroll;
}

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("settingsCard"));
  setFrameShape(QFrame::StyledPanel);
  // The selector names this object, so the border isn't passed on to the labels and rows inside,
  // as a bare property list would do.
  setStyleSheet(
      QStringLiteral("#settingsCard { border: 1px solid palette(mid); border-radius: 12px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("cardTitle"));
  alignAtLayoutStart(heading);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  _rows = new QVBoxLayout;
  _rows->setSpacing(6);
  column->addLayout(_rows);
}

void SettingsCard::addRow(QWidget* row) {
  row->setParent(this);
  _rows->addWidget(row);
}

QLabel* SettingsCard::addHint(const QString& text) {
  auto* hint = new QLabel(text, this);
  hint->setObjectName(QStringLiteral("inlineHint"));
  hint->setWordWrap(true);
  alignAtLayoutStart(hint);
  QFont font = hint->font();
  font.setPixelSize(12);
  hint->setFont(font);
  QPalette p = hint->palette();
  // A QLabel draws its text in the WindowText colour, so the palette's placeholder colour is
  // copied there. It is read once, when the hint is made.
  p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
  hint->setPalette(p);
  _rows->addWidget(hint);
  return hint;
}

namespace {

// Overwrites `row` with the new layout so that the caller can append its control. The label's
// stretch of 1 against the default 0 gives it all the spare width and pushes what follows to the
// end.
QWidget* labelled(const QString& label, QWidget* parent, QHBoxLayout*& row) {
  auto* widget = new QWidget(parent);
  row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 2, 0, 2);
  auto* text = new QLabel(label, widget);
  text->setObjectName(QStringLiteral("rowLabel"));
  text->setWordWrap(true);
  alignAtLayoutStart(text);
  row->addWidget(text, 1);
  return widget;
}

}  // namespace

QWidget* valueRow(const QString& label, QWidget* control, QWidget* parent) {
  QHBoxLayout* row = nullptr;
  QWidget* widget = labelled(label, parent, row);
  control->setParent(widget);
  control->setFixedWidth(kValueColumnWidth);
  row->addWidget(control);
  return widget;
}

void setButtonValue(QPushButton* button, const QString& value) {
  const QFontMetrics metrics(button->font());
  // The 16 pixels match the 8 pixels of padding styleAsTextButton() sets on each side, leaving 170
  // - 16 = 154 for the text. A cut text can't be turned back into the value, so the whole of it
  // goes into the tooltip and the fullText property.
  button->setText(metrics.elidedText(value, Qt::ElideRight, kValueColumnWidth - 16));
  button->setToolTip(value);
  button->setProperty("fullText", value);
}

void styleAsTextButton(QAbstractButton* button, bool selected) {
  QColor tint = button->palette().color(QPalette::Highlight);
  // Alpha 36 of 255 makes the tint about 14 percent opaque. HexArgb below keeps that alpha in the
  // colour's name; the default format would drop it and give a solid fill.
  tint.setAlpha(36);
  button->setStyleSheet(
      selected
          ? QStringLiteral("QPushButton, QToolButton { color: palette(highlight); background: %1;"
                           " border: none; border-radius: 8px; padding: 4px 8px; }")
                .arg(tint.name(QColor::HexArgb))
          : QStringLiteral("QPushButton, QToolButton { color: palette(window-text);"
                           " background: transparent; border: none; border-radius: 8px;"
                           " padding: 4px 8px; }"));
}

QWidget* buttonRow(const QString& label, QPushButton*& button, std::function<void()> onTap,
                   QWidget* parent) {
  // Made without a parent or a text: valueRow() adopts it, and setButtonValue() can fill in the
  // value later.
  button = new QPushButton;
  button->setFlat(true);
  styleAsTextButton(button);
  QObject::connect(button, &QPushButton::clicked, button, [onTap = std::move(onTap)] { onTap(); });
  return valueRow(label, button, parent);
}

QWidget* toggleRow(const QString& label, QCheckBox*& toggle, std::function<void(bool)> onChange,
                   QWidget* parent) {
  QHBoxLayout* row = nullptr;
  QWidget* widget = labelled(label, parent, row);
  toggle = new QCheckBox(widget);
  toggle->setObjectName(QStringLiteral("toggle"));
  // Unlike toggled, clicked isn't emitted by setChecked(), so showing a stored value doesn't call
  // onChange.
  QObject::connect(toggle, &QCheckBox::clicked, toggle,
                   [onChange = std::move(onChange)](bool on) { onChange(on); });
  row->addWidget(toggle);
  return widget;
}

QWidget* controlRow(QLabel*& label, const std::vector<QWidget*>& buttons, QWidget* parent) {
  QHBoxLayout* row = nullptr;
  QWidget* widget = labelled(QString(), parent, row);
  // labelled() doesn't return its label, so it is fetched by name, before the buttons are added
  // and while no other child can carry that name.
  label = widget->findChild<QLabel*>(QStringLiteral("rowLabel"));
  for (QWidget* b : buttons) {
    b->setParent(widget);
    row->addWidget(b);
  }
  return widget;
}

QToolButton* tinyIconButton(const QString& tooltip, const QIcon& icon, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setToolTip(tooltip);
  b->setIcon(icon);
  b->setAutoRaise(true);
  b->setIconSize(QSize(18, 18));
  b->setFixedSize(30, 30);
  return b;
}

TextFieldTv::TextFieldTv(const QString& label, std::function<QString(const QString&)> onEdit,
                         QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  _edit = new QLineEdit(this);
  _edit->setAlignment(Qt::AlignCenter);
  _edit->setAccessibleName(label);
  // The lambda uses _error, which is created further down; that works because it first runs on a
  // user's edit, after construction.
  connect(_edit, &QLineEdit::textEdited, this,
          [this, onEdit = std::move(onEdit)](const QString& text) { setError(onEdit(text)); });
  column->addWidget(_edit);
  _error = new QLabel(this);
  _error->setObjectName(QStringLiteral("fieldError"));
  _error->setWordWrap(true);
  QFont font = _error->font();
  font.setPixelSize(11);
  _error->setFont(font);
  _error->setStyleSheet(QStringLiteral("color: #C62828;"));
  _error->hide();
  column->addWidget(_error);
}

void TextFieldTv::showText(const QString& text) {
  // setText() moves the cursor to the end and drops the undo history, so writing back an equal
  // text would disturb someone who is typing.
  if (_edit->text() != text) _edit->setText(text);
}

void TextFieldTv::setError(const QString& error) {
  _error->setText(error);
  _error->setVisible(!error.isEmpty());
}

TextFieldWithActions::TextFieldWithActions(const QString& label, std::function<QString()> text,
                                           std::function<void(const QString&)> onEdit,
                                           Actions actions, QWidget* parent)
    : QWidget(parent),
      _label(label),
      _text(std::move(text)),
      _onEdit(std::move(onEdit)),
      _actions(std::move(actions)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  _button = new QPushButton(this);
  _button->setFlat(true);
  styleAsTextButton(_button);
  connect(_button, &QPushButton::clicked, this, [this] { openEditor(); });
  row->addWidget(_button);
  // This calls the text function during construction, so whatever it reads must be ready by then.
  refresh();
}

void TextFieldWithActions::refresh() {
  setButtonValue(_button, _text());
}

QWidget* TextFieldWithActions::openEditor() {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("textFieldDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(_label);
  auto* column = new QVBoxLayout(dialog);
  auto* field = new QLineEdit(_text(), dialog);
  field->setAlignment(Qt::AlignCenter);
  auto* actionRow = new QHBoxLayout;
  // An empty _actions means no action widgets; calling it unchecked would throw.
  for (QWidget* action : _actions ? _actions(dialog, field) : std::vector<QWidget*>{})
    actionRow->addWidget(action);
  actionRow->addStretch(1);
  column->addLayout(actionRow);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* confirm = buttons->addButton(q(t().general.confirm()), QDialogButtonBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  column->addWidget(buttons);
  // Each edit is passed on at once, so closing the dialog by any route keeps what was typed. An
  // action that calls setText() on the field doesn't trigger this signal, so its text doesn't
  // reach _onEdit from here.
  connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { _onEdit(text); });
  connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(dialog, &QDialog::finished, this, [this] { refresh(); });
  dialog->setMinimumWidth(320);
  // open() returns at once, so the caller gets a live dialog, valid until closing it deletes it.
  dialog->open();
  field->setFocus();
  return dialog;
}

}  // namespace zt::app
