#pragma once
// Short floating messages at the bottom of the window, in a normal and a compact form. One
// host per window shows at most one message: a new one replaces the shown one at once.

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace zt::app {

struct SnackBarStyle {
  Qt::Alignment alignment;
  int maxLines;
  int cornerRadius;
  QMargins margin;  // left, top, right, bottom from the window's edges
  int durationMs;
};

inline const SnackBarStyle kNormalSnackBar{Qt::AlignLeft | Qt::AlignVCenter, 2, 14,
                                           QMargins(16, 0, 16, 16), 2000};
inline const SnackBarStyle kCompactSnackBar{Qt::AlignHCenter | Qt::AlignVCenter, 1, 18,
                                            QMargins(88, 0, 88, 24), 1400};

class SnackBarHost : public QWidget {
  Q_OBJECT
 public:
  // Covers parent (the window's root view) without taking its input.
  explicit SnackBarHost(QWidget* parent);

  void show(const QString& text, bool compact);
  // The message being shown, empty when none.
  QString currentText() const;
  bool isShowing() const;
  void dismiss();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QPointer<QLabel> _bar;
  QTimer _timer;
  SnackBarStyle _style = kNormalSnackBar;
  QString _fullText;
};

// Shows text in the snack-bar host of context's window; without a host nothing is shown.
void showSnackBar(QWidget* context, const QString& text, bool compact = false,
                  bool dismissKeyboard = false);
QString shortCopiedMessage();

}  // namespace zt::app
