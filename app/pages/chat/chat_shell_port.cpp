/*
 * Holds the out-of-line destructor of the abstract port, nothing else.
 */
#include "app/pages/chat/chat_shell_port.h"

namespace zt::app {

ChatShellPort::~ChatShellPort() = default;

}  // namespace zt::app
