#pragma once
// The screen as the core loop reaches it. Without an override every prompt is dismissed and
// every message dropped, so services and their tests run without a screen.

#include <memory>

#include "app/provider/ui/ui_port.h"
#include "platform/state/provider.h"

namespace zt::app {

inline const platform::state::Provider<std::shared_ptr<UiPort>> uiPortProvider{
    [](platform::state::Ref&) -> std::shared_ptr<UiPort> {
      return std::make_shared<NullUiPort>();
    }};

}  // namespace zt::app
