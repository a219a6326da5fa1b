/*
 * Builds a dialog with one row per capture source and keeps the choice as an id, starting with the
 * first source. Clicks on a radio button or anywhere else on a row go through select(), which
 * stores the id and brings the radio buttons in line with it. Share looks the id up again and
 * copies the source into _result, and Cancel clears it. Both then close the dialog, and
 * pickScreenShareSource() reads _result from the finished signal, so _result has to be settled
 * before accept() or reject() runs.
 */
#include "app/widget/call/screen_source_picker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/translations.h"
#include "app/widget/call/call_ui_support.h"

namespace zt::app {

namespace {

constexpr int kListWidth = 520;
constexpr int kListHeight = 340;
constexpr int kIconSide = 20;

// A monitor for a screen, a square frame for a window.
QPixmap sourceIcon(bool window) {
  // A new pixmap has undefined content, so it is cleared to transparent before anything is drawn
  // on it.
  QPixmap pixmap(kIconSide, kIconSide);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xFF4B5563), 2));
  if (window) {
    p.drawRect(QRectF(3, 3, 14, 14));
  } else {
    p.drawRoundedRect(QRectF(2, 3, 16, 11), 2, 2);
    p.drawLine(QPointF(10, 14), QPointF(10, 17));
    p.drawLine(QPointF(6, 17.5), QPointF(14, 17.5));
  }
  return pixmap;
}

}  // namespace

DesktopSourcePickerDialog::DesktopSourcePickerDialog(std::vector<ScreenShareSource> sources,
                                                     QWidget* parent)
    : DesktopSourcePickerDialog(std::move(sources), Flavour::oneToOne, parent) {}

// Everything is laid out once here. The language is read at this point too, so an open dialog
// keeps its texts if the locale changes.
DesktopSourcePickerDialog::DesktopSourcePickerDialog(std::vector<ScreenShareSource> sources,
                                                     Flavour flavour, QWidget* parent)
    : QDialog(parent), _sources(std::move(sources)), _flavour(flavour) {
  const bool zh = callUiInChinese();
  const bool group = flavour == Flavour::group;
  // The call card it opens from has a light-on-dark style sheet of its own.
  setStyleSheet(QStringLiteral(
                    "QLabel { color: #111827; background: transparent; }"
                    "QPushButton { color: #2563EB; background: transparent; border: none; padding: "
                    "6px 16px; }"
                    "QPushButton#share { color: white; background: #2563EB; border-radius: %1px; }")
                    .arg(group ? 16 : 4));
  // The heading label below takes its text from windowTitle(), so the title has to be set first.
  setWindowTitle(group ? qs(zh ? "选择要共享的屏幕或窗口" : "Choose a screen or window to share")
                       : qs(zh ? "共享屏幕" : "Share Screen"));
  // With no sources the id stays empty and no row is built; onShare() checks for that case itself.
  if (!_sources.empty()) _selectedId = _sources.front().id;

  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(windowTitle(), this);
  title->setObjectName(QStringLiteral("pickerTitle"));
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.25);
  title->setFont(font);
  layout->addWidget(title);

  _list = new QListWidget(this);
  _list->setFixedSize(kListWidth, kListHeight);
  _list->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid #E5E7EB; }"));
  _radios = new QButtonGroup(this);
  // The index i doubles as the button id in _radios, so _sources must not be reordered or resized
  // after this loop: the click handler and select() map ids straight back to elements.
  for (std::size_t i = 0; i < _sources.size(); ++i) {
    const ScreenShareSource& source = _sources[i];
    auto* item = new QListWidgetItem(_list);
    auto* row = new QWidget(_list);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 6, 8, 6);
    auto* icon = new QLabel(row);
    icon->setPixmap(sourceIcon(source.window));
    auto* name = new QLabel(row);
    const QString text = qs(source.name);
    // Of the 520 pixels of list width, 100 are left for the icon, the radio button and the
    // margins, so a name is cut at 420. The tooltip keeps the full text.
    name->setText(name->fontMetrics().elidedText(text, Qt::ElideRight, kListWidth - 100));
    name->setToolTip(text);
    auto* radio = new QRadioButton(row);
    radio->setObjectName(QString::fromStdString("source:" + source.id));
    radio->setChecked(source.id == _selectedId);
    _radios->addButton(radio, static_cast<int>(i));
    rowLayout->addWidget(icon);
    rowLayout->addWidget(name, 1);
    rowLayout->addWidget(radio);
    // A list item does not take its height from the widget placed on it, so the row's own hint is
    // handed over.
    item->setSizeHint(row->sizeHint());
    // The item carries the source id so that a click on the row beside the radio button can select
    // the same source.
    item->setData(Qt::UserRole, QString::fromStdString(source.id));
    _list->setItemWidget(item, row);
  }
  // idClicked reports user clicks, not setChecked(), so select() can set the buttons without
  // calling itself again.
  connect(_radios, &QButtonGroup::idClicked, this,
          [this](int index) { select(_sources[static_cast<std::size_t>(index)].id); });
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    select(item->data(Qt::UserRole).toString().toStdString());
  });
  layout->addWidget(_list);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton(qs(t().general.cancel()), this);
  _cancel->setFlat(true);
  _share = new QPushButton(qs(zh ? "共享" : "Share"), this);
  _share->setDefault(true);
  // The name ties this button to the QPushButton#share rule in the style sheet above.
  _share->setObjectName(QStringLiteral("share"));
  buttons->addWidget(_cancel);
  buttons->addWidget(_share);
  layout->addLayout(buttons);
  connect(_cancel, &QPushButton::clicked, this, &DesktopSourcePickerDialog::onCancel);
  connect(_share, &QPushButton::clicked, this, &DesktopSourcePickerDialog::onShare);
}

// An id that matches no source is stored as it is; onShare() then falls back to the first source.
void DesktopSourcePickerDialog::select(const std::string& id) {
  _selectedId = id;
  for (std::size_t i = 0; i < _sources.size(); ++i)
    if (auto* radio = _radios->button(static_cast<int>(i))) radio->setChecked(_sources[i].id == id);
}

// Escape and the window's close button do not pass through here, but they give the same outcome,
// because _result stays empty until onShare() fills it.
void DesktopSourcePickerDialog::onCancel() {
  if (_flavour == Flavour::oneToOne) callUiLogger().info("[SCREEN][PICKER] cancel pressed");
  _result.reset();
  reject();
}

// The button's slot is called from the Qt event loop, which exceptions must not reach, so failures
// end in the catch block.
void DesktopSourcePickerDialog::onShare() {
  const bool log = _flavour == Flavour::oneToOne;
  try {
    if (log) callUiLogger().info("[SCREEN][PICKER] share button tapped");
    // This check also protects the front() call below, which is undefined on an empty vector.
    if (_sources.empty()) throw std::runtime_error("no capture source");
    auto chosen = std::find_if(_sources.begin(), _sources.end(),
                               [&](const ScreenShareSource& s) { return s.id == _selectedId; });
    const ScreenShareSource& source = chosen != _sources.end() ? *chosen : _sources.front();
    if (log)
      callUiLogger().info("[SCREEN][PICKER] share pressed sourceId=" + source.id +
                          " name=" + source.name);
    // Set before accept(), because accept() emits finished and the handler there reads the result
    // at once.
    _result = source;
    accept();
  } catch (const std::exception& e) {
    // The dialog stays open.
    if (log)
      callUiLogger().warning(std::string("[SCREEN][PICKER] share handler failed: ") + e.what(),
                             std::nullopt, common::currentStackTrace());
  }
}

// Adds no behaviour of its own; passing the group flavour to the protected constructor makes all
// the difference.
GroupCallDesktopSourcePickerDialog::GroupCallDesktopSourcePickerDialog(
    std::vector<ScreenShareSource> sources, QWidget* parent)
    : DesktopSourcePickerDialog(std::move(sources), Flavour::group, parent) {}

// The dialog must be created with new, since it deletes itself on closing, and the caller should
// not use the pointer after that.
void pickScreenShareSource(DesktopSourcePickerDialog* dialog,
                           std::function<void(std::optional<ScreenShareSource>)> done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // finished covers Share, Cancel and a dismissal alike. The deletion on close is deferred, so the
  // dialog is still alive when chosenSource() is read here.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, done = std::move(done)](int) { done(dialog->chosenSource()); });
  dialog->open();
}

}  // namespace zt::app
