#pragma once
// The container's blocking pool. Start-up overrides it with the program's one pool; a container
// without the override (a test) gets a pool of its own.

#include <memory>

#include "platform/async/blocking_pool.h"
#include "platform/state/provider.h"

namespace zt::app {

inline const platform::state::Provider<std::shared_ptr<platform::BlockingPool>>
    blockingPoolProvider{
        [](platform::state::Ref&) { return std::make_shared<platform::BlockingPool>(); }};

}  // namespace zt::app
