/*
 * Shows a message in a label at the window's bottom edge and takes it away on a timer or a click.
 * showSnackBar finds the window's host by object name; the host's show replaces the old label,
 * place sizes the new one and fills in its text, and dismiss ends it. The event filter watches two
 * objects: the parent, to lay out again on resize, and the label, for the click.
 */
#include "app/widget/snack_bar.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

SnackBarHost::SnackBarHost(QWidget* parent) : QWidget(parent) {
  // showSnackBar looks the host up by this name, so the two strings must stay the same.
  setObjectName(QStringLiteral("snackBarHost"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &SnackBarHost::dismiss);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

void SnackBarHost::show(const QString& text, bool compact) {
  // Must come before the new text is stored, since dismiss clears _fullText as well as the old
  // label.
  dismiss();
  _style = compact ? kCompactSnackBar : kNormalSnackBar;
  _fullText = text;
  // A child of the window, not of this host, so it can take a swipe or a click.
  auto* bar = new QLabel(parentWidget());
  bar->setObjectName(QStringLiteral("snackBar"));
  bar->setWordWrap(_style.maxLines > 1);
  bar->setAlignment(_style.alignment);
  bar->setStyleSheet(QStringLiteral("QLabel#snackBar { background: #323232; color: white;"
                                    " border-radius: %1px; padding: 14px 16px; }")
                         .arg(_style.cornerRadius));
  bar->installEventFilter(this);
  _bar = bar;
  place();
  bar->show();
  bar->raise();
  _timer.start(_style.durationMs);
}

QString SnackBarHost::currentText() const {
  return _bar ? _fullText : QString();
}
bool SnackBarHost::isShowing() const {
  return !_bar.isNull();
}

void SnackBarHost::dismiss() {
  _timer.stop();
  if (_bar) {
    _bar->hide();
    // Deletion is deferred because this may run inside the label's own mouse event; clearing the
    // pointer at once makes isShowing false right away.
    _bar->deleteLater();
    _bar.clear();
  }
  _fullText.clear();
}

void SnackBarHost::place() {
  QWidget* window = parentWidget();
  if (!_bar || !window) return;
  const QMargins m = _style.margin;
  const int width = std::max(0, window->width() - m.left() - m.right());
  const QFontMetrics metrics(_bar->font());
  // 32 is the style sheet's 16 pixels of padding on both sides, as 28 below is 14 above and below
  // the text. In a 400-pixel window the normal bar is 368 wide, with 336 for the text.
  const int textWidth = std::max(0, width - 32);
  QString shown = _fullText;
  int lines = 1;
  if (_style.maxLines == 1) {
    shown = metrics.elidedText(_fullText, Qt::ElideRight, textWidth);
  } else {
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, _fullText);
    lines = std::min(_style.maxLines, std::max(1, needed.height() / metrics.lineSpacing()));
    if (needed.height() / metrics.lineSpacing() > _style.maxLines) {
      // Keep what fits in the lines, then an ellipsis.
      shown = metrics.elidedText(_fullText, Qt::ElideRight, textWidth * _style.maxLines - 8);
    }
  }
  _bar->setText(shown);
  const int height = lines * metrics.lineSpacing() + 28;
  _bar->setGeometry(m.left(), window->height() - m.bottom() - height, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    place();
  }
  if (watched == _bar && event->type() == QEvent::MouseButtonPress) {
    // A click (or the start of a swipe) puts the message away.
    dismiss();
    // The press ends here and does not reach the label or the window below it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void showSnackBar(QWidget* context, const QString& text, bool compact, bool dismissKeyboard) {
  if (!context) return;
  if (dismissKeyboard) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  }
  QWidget* window = context->window();
  auto* host = window->findChild<SnackBarHost*>(QStringLiteral("snackBarHost"));
  if (!host) return;
  host->show(text, compact);
}

QString shortCopiedMessage() {
  return QString::fromUtf8(t().general.copiedToClipboard());
}

}  // namespace zt::app
