#pragma once
// The platform bindings of the UI program in its state container. Start-up gives the Qt
// side's dialogs, clipboard and the program's channel; the desktop integration works from the
// running program and the real environment unless overridden (tests point it at a temporary
// home).

#include <memory>

#include "app/util/native/app_channel.h"
#include "app/util/native/desktop_integration.h"
#include "platform/qt/clipboard/clipboard_service.h"
#include "platform/qt/dialogs/file_dialog_service.h"
#include "platform/state/provider.h"

namespace zt::app {

inline const platform::state::Provider<std::shared_ptr<DesktopIntegration>>
    desktopIntegrationProvider{makeProcessDesktopIntegration};

inline const platform::state::FixedProvider<std::shared_ptr<platform::dialogs::FileDialogService>>
    fileDialogServiceProvider{"fileDialogServiceProvider not initialized"};

inline const platform::state::FixedProvider<std::shared_ptr<platform::clipboard::ClipboardService>>
    clipboardServiceProvider{"clipboardServiceProvider not initialized"};

inline const platform::state::FixedProvider<std::shared_ptr<AppChannel>> appChannelProvider{
    "appChannelProvider not initialized"};

}  // namespace zt::app
