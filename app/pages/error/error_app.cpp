/*
 * Fills one read-only text box with the error and stack trace, as soon as the widget is built.
 * Both strings are kept as members so that showVersion can later compose the whole text again with
 * a version line on top.
 */
#include "app/pages/error/error_app.h"

#include <QLocale>
#include <QVBoxLayout>

namespace zt::app {

ErrorApp::ErrorApp(QString error, QString stackTrace, QWidget* parent)
    : QWidget(parent), _error(std::move(error)), _stackTrace(std::move(stackTrace)) {
  setObjectName(QStringLiteral("errorApp"));
  setWindowTitle(QString::fromUtf8(kErrorAppTitle));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _field = new QPlainTextEdit(this);
  _field->setObjectName(QStringLiteral("errorText"));
  _field->setReadOnly(true);
  _field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _field->setStyleSheet(QStringLiteral(
      "QPlainTextEdit#errorText { border: 1px solid black; border-radius: 4px; padding: 10px;"
      " background: white; color: black; }"));
  _field->setPlainText(QStringLiteral("Error: ") + _error + QStringLiteral("\n\n") + _stackTrace);
  layout->addWidget(_field);
}

void ErrorApp::showVersion(const QString& version, const QString& buildNumber) {
  // Sets the text anew instead of inserting a line, so a second call swaps the version line for
  // the new one and does not stack another above it.
  _field->setPlainText(QStringLiteral("Zentrove ") + version + QStringLiteral(" (") + buildNumber +
                       QStringLiteral(")\n\nError: ") + _error + QStringLiteral("\n\n") +
                       _stackTrace);
}

}  // namespace zt::app
