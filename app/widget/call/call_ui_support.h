#pragma once
// Small pieces the call views share: their logger, the language rule of their texts and the
// dark card they sit on.

#include <QFrame>
#include <QString>
#include <string_view>

#include "common/util/logger.h"

class QAbstractButton;

namespace zt::app {

const common::Logger& callUiLogger();
// The call views speak simplified Chinese only while that is the language; English otherwise.
bool callUiInChinese();
inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline constexpr int kCallCardMaxWidth = 560;
inline constexpr int kCallCardMargin = 16;

// A dark card with rounded corners and white text, as wide as its host allows minus the
// margin and at most kCallCardMaxWidth.
class CallCard : public QFrame {
  Q_OBJECT
 public:
  explicit CallCard(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zt::app
