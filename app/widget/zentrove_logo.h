#pragma once
// The logo block of the information pages: the picture, then the name and its Chinese form.

#include <QWidget>

namespace zt::app {

inline constexpr int kLogoSize = 200;

class ZentroveLogo : public QWidget {
  Q_OBJECT
 public:
  explicit ZentroveLogo(QWidget* parent = nullptr, int imageSize = kLogoSize);
};

}  // namespace zt::app
