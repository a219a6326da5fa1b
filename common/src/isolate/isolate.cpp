/*
 * Runs a worker's event loop from construction until kill(), which tears down loop and container
 * once, even when several threads call it.
 */
#include "common/src/isolate/isolate.h"

#include <stdexcept>

namespace zt::common {

// _loop is declared before _context, so name is copied before it is moved and the loop exists when
// the context refers to it.
Isolate::Isolate(std::string name)
    : _loop(std::make_unique<platform::EventLoop>(name)), _context{std::move(name), *_loop} {
  _loop->start();
}

Isolate::~Isolate() {
  kill();
}

void Isolate::kill() {
  std::lock_guard lock(_killing);
  if (_killed.exchange(true)) return;
  if (_loop->isCurrent()) throw std::logic_error("a worker cannot kill itself");
  // The loop first: its coroutines use the container.
  _loop->shutdown();
  _context.container.reset();
}

}  // namespace zt::common
