/*
 * Defines the port's virtual destructor out of line, with nothing to release.
 */
#include "app/pages/chat/call/call_shell_port.h"

namespace zt::app {

CallShellPort::~CallShellPort() = default;

}  // namespace zt::app
