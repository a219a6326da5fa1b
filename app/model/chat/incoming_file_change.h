#pragma once
// A change of the incoming file message of one transfer file, named by its session and file
// ids (the message's own id is not known where a file's outcome arrives).

#include <string>

#include "app/model/chat/chat_message.h"

namespace zt::app {

struct IncomingFileChange {
  std::string sessionId;
  std::string fileId;
  ChatMessageChanges changes;
};

}  // namespace zt::app
