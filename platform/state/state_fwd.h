#pragma once
// Names shared by the state headers.

#include <exception>
#include <functional>

namespace zt::platform::state {

class Container;
// What factories, hooks and actions get to reach other providers: the container itself.
using Ref = Container;
class ViewRef;

// Receives the error of an action dispatched without waiting.
using ErrorHandler = std::function<void(std::exception_ptr)>;

}  // namespace zt::platform::state
