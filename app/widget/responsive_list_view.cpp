/*
 * Builds a scroll area around a column of limited width and sets the column's padding anew at each
 * resize.
 */
#include "app/widget/responsive_list_view.h"

#include <QResizeEvent>

namespace zt::app {

ResponsiveListView::ResponsiveListView(QMargins narrowPadding, QMargins widePadding, int maxWidth,
                                       QWidget* parent)
    : QScrollArea(parent), _narrow(narrowPadding), _wide(widePadding), _maxWidth(maxWidth) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QWidget;
  outer->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(0, 0, 0, 0);
  _content = new QWidget(outer);
  _content->setMaximumWidth(_maxWidth);
  _column = new QVBoxLayout(_content);
  _column->setAlignment(Qt::AlignTop);
  row->addWidget(_content);
  setWidget(outer);
  viewport()->setAutoFillBackground(false);
}

void ResponsiveListView::resizeEvent(QResizeEvent* event) {
  // The window's width decides, not the view's: a 500-pixel view in an 820-pixel window still gets
  // the wide padding, and at 799 the narrow one applies.
  const QWidget* w = window();
  _column->setContentsMargins(sizingFor(w ? w->width() : width()).isWide ? _wide : _narrow);
  QScrollArea::resizeEvent(event);
}

}  // namespace zt::app
