/*
 * Maps the end status of a session to a translated sentence for the sender, or to none where there
 * is nothing to explain.
 */
#include "app/provider/network/send/send_failure_text.h"

#include "app/provider/locale/translations.h"
#include "app/provider/locale/ui_message.h"

namespace zt::app {

std::optional<std::string> sendFailureText(common::SessionStatus status,
                                           const std::optional<std::string>& error,
                                           const Translations& texts) {
  using common::SessionStatus;
  // There is no default branch: each status is listed, so a compiler that warns about unhandled
  // enumerators can point here when one is added.
  switch (status) {
    case SessionStatus::declined:
      return std::string(texts.web.rejected());
    case SessionStatus::recipientBusy:
      return std::string(texts.sendPage.busy());
    case SessionStatus::tooManyAttempts:
      return std::string(texts.web.tooManyAttempts());
    case SessionStatus::canceledByReceiver:
      return std::string(texts.progressPage.total.title.canceledReceiver());
    case SessionStatus::finishedWithErrors:
      // A missing error is passed on as an empty text.
      return simplifyUiMessage(error.value_or(""), texts);
    case SessionStatus::waiting:
    case SessionStatus::sending:
    case SessionStatus::finished:
    case SessionStatus::canceledBySender:
      break;
  }
  return std::nullopt;
}

}  // namespace zt::app
