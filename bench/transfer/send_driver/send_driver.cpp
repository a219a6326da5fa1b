// Preloaded into zentrove_app by the transfer bench (LD_PRELOAD), so that the program as it
// ships sends from its own window: when the prompt of handed-over files lists the device whose
// name starts with ZT_DRIVE_SEND_TO, it picks that row and presses Send, as a user does, then
// writes "CLICKED <CLOCK_MONOTONIC ns>" into the file ZT_DRIVE_REPORT and stops looking. Nothing
// else of the program changes; without both variables it does nothing.

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr int kLookEveryMs = 20;

QDialog* shownPrompt() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->objectName() == QStringLiteral("handedOverFiles"))
      return qobject_cast<QDialog*>(window);
  }
  return nullptr;
}

// True once it pressed Send.
bool pressSend(const QString& alias, const std::string& report) {
  QDialog* prompt = shownPrompt();
  if (!prompt) return false;
  auto* devices = prompt->findChild<QListWidget*>(QStringLiteral("handedOverDevices"));
  auto* send = prompt->findChild<QPushButton*>(QStringLiteral("sendHandedOver"));
  if (!devices || !send) return false;
  for (int row = 0; row < devices->count(); ++row) {
    if (!devices->item(row)->text().startsWith(alias)) continue;
    devices->setCurrentRow(row);
    if (!send->isEnabled()) return false;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    send->click();
    if (FILE* out = std::fopen(report.c_str(), "w")) {
      std::fprintf(out, "CLICKED %lld\n",
                   static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
      std::fclose(out);
    }
    return true;
  }
  return false;
}

void startLooking() {
  const char* alias = std::getenv("ZT_DRIVE_SEND_TO");
  const char* report = std::getenv("ZT_DRIVE_REPORT");
  if (!alias || !report) return;
  // Queued: this runs inside the application's constructor, before its loop and windows exist.
  QMetaObject::invokeMethod(
      qApp,
      [alias = QString::fromUtf8(alias), report = std::string(report)] {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, alias, report] {
          if (pressSend(alias, report)) timer->deleteLater();
        });
        timer->start(kLookEveryMs);
      },
      Qt::QueuedConnection);
}

// Runs once the program creates its application.
const bool kRegistered = [] {
  qAddPreRoutine(startLooking);
  return true;
}();

}  // namespace
