/*
 * Maps transfer states to translated text and to a colour. The texts are looked up through t() on
 * each call and returned as copies, so a label already on screen has to be asked for again after a
 * change of language.
 */
#include "app/widget/transfer_status_labels.h"

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

// There is no default case, so a compiler that checks enum switches can point out a status added
// later; the last return covers a value outside the cases.
std::string label(common::FileStatus status) {
  using common::FileStatus;
  switch (status) {
    case FileStatus::queue:
      return std::string(t().general.queue());
    case FileStatus::skipped:
      return std::string(t().general.skipped());
    case FileStatus::sending:
      return {};
    case FileStatus::failed:
      return std::string(t().general.error());
    case FileStatus::finished:
      return std::string(t().general.done());
  }
  return {};
}

QColor getColor(common::FileStatus status, const QColor& primary) {
  switch (status) {
    case common::FileStatus::skipped:
      return QColor(Qt::gray);
    case common::FileStatus::failed:
      return QColor(0xFF, 0x98, 0x00);
    // A status added later would take the primary colour without any compiler warning.
    default:
      return primary;
  }
}

// remainingTime is used only while sending.
std::string getLabel(common::SessionStatus status, const std::string& remainingTime) {
  using common::SessionStatus;
  const auto& title = t().progressPage.total.title;
  switch (status) {
    case SessionStatus::sending:
      return title.sending(remainingTime);
    case SessionStatus::finished:
      return std::string(t().general.finished());
    case SessionStatus::finishedWithErrors:
      return std::string(title.finishedError());
    case SessionStatus::canceledBySender:
      return std::string(title.canceledSender());
    case SessionStatus::canceledByReceiver:
      return std::string(title.canceledReceiver());
    case SessionStatus::waiting:
    case SessionStatus::recipientBusy:
    case SessionStatus::declined:
    case SessionStatus::tooManyAttempts:
      return {};
  }
  return {};
}

}  // namespace zt::app
