#pragma once
// The window-frame support table of the main window, exported by the program under the name
// window_frame_helper_api so the UI program can look it up in the running executable.

#include "platform/qt/host/host_api.h"
#include "runner/view_host_window.h"

namespace zt::runner {

// The window the table works on; set once the window exists, cleared before it goes away.
void attachWindowFrameHelper(ViewHostWindow* window);
const platform::qt::WindowFrameApi* windowFrameApi();

}  // namespace zt::runner

extern "C" __attribute__((visibility("default"))) const zt::platform::qt::WindowFrameApi*
window_frame_helper_api();
