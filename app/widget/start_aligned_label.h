#pragma once
// Qt lines a plain label up by its own letters, so an English text left in a right-to-left
// screen (a section title Arabic keeps in English) would sit at the left edge. These labels
// sit at the start of the window's direction instead, whatever their letters.

#include <QGuiApplication>
#include <QLabel>

namespace zt::app {

inline void alignAtLayoutStart(QLabel* label) {
  const Qt::Alignment side = QGuiApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
  label->setAlignment(side | Qt::AlignAbsolute | (label->alignment() & Qt::AlignVertical_Mask));
}

}  // namespace zt::app
