#pragma once
// Page bodies shared by many screens: centred, at most maxWidth wide, padded by the window's
// width class (wide from 800 logical pixels on).

#include <QMargins>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace zt::app {

inline constexpr int kWideWindowWidth = 800;
inline constexpr int kResponsiveMaxWidth = 600;
inline const QMargins kDefaultWidePadding(10, 30, 10, 30);

struct SizingInformation {
  bool isWide = false;
};

inline SizingInformation sizingFor(int windowWidth) {
  return {windowWidth >= kWideWindowWidth};
}

// A vertically scrolling column: its children stretch to the column's width.
class ResponsiveListView : public QScrollArea {
  Q_OBJECT
 public:
  ResponsiveListView(QMargins narrowPadding, QMargins widePadding = kDefaultWidePadding,
                     int maxWidth = kResponsiveMaxWidth, QWidget* parent = nullptr);

  QVBoxLayout* column() const { return _column; }
  void addChild(QWidget* child) { _column->addWidget(child); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QMargins _narrow;
  QMargins _wide;
  int _maxWidth;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
};

}  // namespace zt::app
