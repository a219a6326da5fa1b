/*
 * Gives the port's virtual destructor its one out-of-line definition.
 */
#include "app/pages/chat/group/group_shell_port.h"

namespace zt::app {

GroupShellPort::~GroupShellPort() = default;

}  // namespace zt::app
