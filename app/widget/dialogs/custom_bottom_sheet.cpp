/*
 * Draws a frameless sheet with its own rounded background and moves it to the bottom of the
 * parent's window when shown. The base class stacks the labels and the child widget, and
 * CancelSessionDialog supplies a row of two buttons as that child. Both buttons accept the dialog,
 * so the answer is read from confirmed() and not from the result code.
 */
#include "app/widget/dialogs/custom_bottom_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kPadding = 20;
constexpr double kTopRadius = 20;

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CustomBottomSheet::CustomBottomSheet(const QString& title, const QString& description,
                                     QWidget* child, QWidget* parent)
    : QDialog(parent),
      _title(new QLabel(title, this)),
      _description(new QLabel(description, this)) {
  setModal(true);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  // Leaves the area outside the painted path see-through; without it the rounded corners would sit
  // on a filled rectangle.
  setAttribute(Qt::WA_TranslucentBackground);
  QFont titleFont = _title->font();
  titleFont.setPixelSize(24);
  titleFont.setBold(true);
  _title->setFont(titleFont);
  _title->setAlignment(Qt::AlignCenter);
  QFont textFont = _description->font();
  textFont.setPixelSize(16);
  _description->setFont(textFont);
  _description->setAlignment(Qt::AlignCenter);
  _description->setWordWrap(true);
  _description->setContentsMargins(10, 20, 10, 20);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->addWidget(_title);
  column->addWidget(_description);
  // A sheet of choices alone has neither.
  _title->setVisible(!title.isEmpty());
  _description->setVisible(!description.isEmpty());
  // Adding the child to the layout makes it a child widget of the sheet, which then owns it.
  if (child) column->addWidget(child);
}

// QRect::bottom() is top + height - 1, hence the + 1. A window at (100, 0) of 1000 x 800 with a
// sheet 200 high gives width 550, x = 100 + 225 = 325 and y = 799 + 1 - 200 = 600.
QRect CustomBottomSheet::placement(const QRect& window, int sheetHeight) {
  const int width = std::min(kBottomSheetMaxWidth, window.width());
  return {window.left() + (window.width() - width) / 2, window.bottom() + 1 - sheetHeight, width,
          sheetHeight};
}

void CustomBottomSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QWidget* window = parentWidget() ? parentWidget()->window() : nullptr) {
    // A top-level dialog is placed in screen coordinates, so the window's origin is mapped to them
    // first. Without a parent the sheet stays where Qt put it.
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    setGeometry(placement(frame, sizeHint().height()));
  }
}

void CustomBottomSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  QPainterPath sheet;
  sheet.moveTo(area.bottomLeft());
  sheet.lineTo(area.left(), area.top() + kTopRadius);
  // The control point is the corner itself, which bends the edge from 20 px below it to 20 px
  // beside it. The bottom corners stay square.
  sheet.quadTo(area.topLeft(), QPointF(area.left() + kTopRadius, area.top()));
  sheet.lineTo(area.right() - kTopRadius, area.top());
  sheet.quadTo(area.topRight(), QPointF(area.right(), area.top() + kTopRadius));
  sheet.lineTo(area.bottomRight());
  sheet.closeSubpath();
  painter.fillPath(sheet, palette().color(QPalette::Window));
}

// The button container is made here so that the private constructor can hand it to the base class
// and still fill it afterwards.
CancelSessionDialog::CancelSessionDialog(QWidget* parent)
    : CancelSessionDialog(new QWidget(), parent) {}

CancelSessionDialog::CancelSessionDialog(QWidget* buttons, QWidget* parent)
    : CustomBottomSheet(q(t().dialogs.cancelSession.title()),
                        q(t().dialogs.cancelSession.content()), buttons, parent) {
  _continue = new QPushButton(q(t().general.continueStr()), buttons);
  _cancel = new QPushButton(q(t().general.cancel()), buttons);
  _continue->setFlat(true);
  auto* row = new QHBoxLayout(buttons);
  row->addStretch(1);
  row->addWidget(_continue);
  row->addStretch(1);
  row->addWidget(_cancel);
  row->addStretch(1);
  connect(_continue, &QPushButton::clicked, this, [this] {
    // The answer is stored before accept(), so handlers of the dialog's signals already find it.
    _confirmed = false;
    accept();
  });
  connect(_cancel, &QPushButton::clicked, this, [this] {
    _confirmed = true;
    accept();
  });
}

}  // namespace zt::app
