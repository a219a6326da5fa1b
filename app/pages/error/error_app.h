#pragma once
// What replaces the whole program when start-up fails: one read-only, selectable text with
// the error and its stack trace, and, once the screen has been drawn, the version above them.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

namespace zt::app {

inline constexpr const char* kErrorAppTitle = "Zentrove: Error";

class ErrorApp : public QWidget {
  Q_OBJECT
 public:
  ErrorApp(QString error, QString stackTrace, QWidget* parent = nullptr);

  // "Zentrove 1.0.0 (1)" goes above the error.
  void showVersion(const QString& version, const QString& buildNumber);
  QString text() const { return _field->toPlainText(); }

 private:
  QString _error;
  QString _stackTrace;
  QPlainTextEdit* _field = nullptr;
};

}  // namespace zt::app
