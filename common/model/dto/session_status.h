#pragma once

#include "platform/json/codec.h"

namespace zt::common {

// The state of a transfer session; stored records write it by name.
enum class SessionStatus {
  waiting,
  recipientBusy,
  declined,
  tooManyAttempts,
  sending,
  finished,
  finishedWithErrors,
  canceledBySender,
  canceledByReceiver,
};
ZT_JSON_ENUM(SessionStatus, waiting, recipientBusy, declined, tooManyAttempts, sending, finished,
             finishedWithErrors, canceledBySender, canceledByReceiver)

}  // namespace zt::common
