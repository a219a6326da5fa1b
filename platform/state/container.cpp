/*
 * Stores one entry per provider address in a map, with a parallel list of creation order that
 * drives teardown. The templates in the header look an entry up, build it under a CreationGuard
 * and then insert it. One mutex covers the map and the order list, since lookups may come from
 * other threads. Detached work is started on the home loop, and its failures end in reportError().
 */
#include "platform/state/container.h"

#include <algorithm>
#include <iostream>

namespace zt::platform::state {

namespace {

// The error must not be null: an exception_ptr can only be inspected by rethrowing it.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Container::Container(EventLoop& home, std::vector<Override> overrides) : _home(home) {
  // A later override of the same provider wins.
  for (Override& o : overrides) _overrides.insert_or_assign(o.provider(), std::move(o));
}

// An entry is inserted after its factory returns, so if A reads B while being made, the order is
// B, A and A is destroyed first.
Container::~Container() {
  // Newest first: whatever a value was made from is still there while it goes.
  while (true) {
    std::unique_ptr<detail::EntryBase> entry;
    {
      std::lock_guard lock(_entriesMutex);
      if (_order.empty()) break;
      const ProviderBase* provider = _order.back();
      _order.pop_back();
      auto it = _entries.find(provider);
      entry = std::move(it->second);
      _entries.erase(it);
    }
    // Destroyed after the lock is released, because a destructor that looks up a provider would
    // lock the same non-recursive mutex again.
    entry.reset();
  }
}

void Container::requireHome(const char* operation) const {
  if (!onHomeLoop()) {
    throw std::logic_error(std::string("Container::") + operation +
                           " called off the container's home loop");
  }
}

// The pointer stays valid after unlocking: entries are held by unique_ptr, so rehashing does not
// move them, and only the destructor erases them.
detail::EntryBase* Container::find(const ProviderBase* provider) const {
  std::lock_guard lock(_entriesMutex);
  auto it = _entries.find(provider);
  return it == _entries.end() ? nullptr : it->second.get();
}

void Container::insert(const ProviderBase* provider, std::unique_ptr<detail::EntryBase> entry) {
  std::lock_guard lock(_entriesMutex);
  _entries.emplace(provider, std::move(entry));
  _order.push_back(provider);
}

// Needs no lock, as the overrides are filled in the constructor and not changed afterwards.
const detail::OverrideBase* Container::overrideFor(const ProviderBase* provider) const {
  auto it = _overrides.find(provider);
  return it == _overrides.end() ? nullptr : it->second.value();
}

Container::CreationGuard::CreationGuard(Container& container, const ProviderBase* provider)
    : _container(container) {
  auto& creating = _container._creating;
  // If A reads B and B reads A, the list holds A, B when A comes up again, and this throws instead
  // of recursing endlessly. Nothing has been pushed yet, so the list stays balanced.
  if (std::find(creating.begin(), creating.end(), provider) != creating.end())
    throw std::logic_error("a provider needs its own value to be created");
  creating.push_back(provider);
}

Container::CreationGuard::~CreationGuard() {
  _container._creating.pop_back();
}

void Container::spawnDetached(asio::awaitable<void> work, ErrorHandler onError) {
  // Mutable because the awaitable is move-only and has to be moved out of the capture.
  auto launch = [this, work = std::move(work), onError = std::move(onError)]() mutable {
    asio::co_spawn(_home.executor(), std::move(work),
                   [this, onError = std::move(onError)](std::exception_ptr error) {
                     if (error) reportError(error, onError);
                   });
  };
  if (_home.isCurrent())
    launch();
  else
    _home.post(std::move(launch));
}

void Container::reportError(std::exception_ptr error, const ErrorHandler& onError) const {
  if (onError) {
    onError(error);
  } else if (_errorHandler) {
    _errorHandler(error);
  } else {
    std::cerr << "Unhandled error in an action dispatched without waiting: " << describe(error)
              << '\n';
  }
}

namespace detail {

void spawnDetached(Container& container, asio::awaitable<void> work, ErrorHandler onError) {
  container.spawnDetached(std::move(work), std::move(onError));
}

}  // namespace detail

Container& ActionBase::ref() const {
  if (!_container) throw std::logic_error("the action was not dispatched in a container");
  return *_container;
}

// Does nothing without a container, unlike ref(). bind() sets _container and _type together, so
// _type is not null past the first check.
void ActionBase::emitMessage(const std::string& message) const {
  if (!_container) return;
  if (ContainerObserver* observer = _container->observer())
    observer->onTraceMessage(*_type, message);
}

}  // namespace zt::platform::state
