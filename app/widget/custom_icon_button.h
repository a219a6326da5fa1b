#pragma once
// A borderless round button that shows only its icon, with no minimum size; shown disabled
// when it has no operation. Padding 8 px at the sides and 16 px above and below (desktop).

#include <QToolButton>
#include <functional>

namespace zt::app {

class CustomIconButton : public QToolButton {
  Q_OBJECT
 public:
  CustomIconButton(const QIcon& icon, std::function<void()> onPressed, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace zt::app
