#pragma once
// What the program (runner/) hands the UI program it loads from data/app.so: the main window's
// frame functions and the method channels. The program creates the main window hidden; the UI
// program fills it, and it becomes visible only after setWindowCanBeShown(true).
//
// Both sides are built from this tree with the same compiler and Qt, so the table carries
// C++ and Qt types; its version guards against a stale app.so beside a newer program.

#include <QWidget>

namespace zt::platform::qt {

class MethodMessenger;

inline constexpr int kHostApiVersion = 1;

struct WindowFrameApi {
  bool (*isLoaded)();
  QWidget* (*mainWindow)();
  // Until this is called with true, showing the main window is held back.
  void (*setWindowCanBeShown)(bool canBeShown);
  void (*setMinimumSize)(int width, int height);
  void (*setMaximumSize)(int width, int height);
  // Starts moving the main window with the mouse; false without a main window.
  bool (*dragAppWindow)();
  // Makes view the main window's only child, filling it.
  void (*embedView)(QWidget* view);
};

struct HostTable {
  int version = kHostApiVersion;
  const WindowFrameApi* windowFrame = nullptr;
  MethodMessenger* messenger = nullptr;
};

// The exported entry of app.so: gets the host and the program arguments (UTF-8, without the
// program name) and returns once the first view is under way; the program then runs the event
// loop. A non-zero result means the UI program could not start.
// Set to true on the application by the program when SIGTERM or SIGINT asks it to end: that
// quit ends the program even while the main window would only hide to the tray.
inline constexpr const char* kEndForGoodProperty = "zentroveEndForGood";

using AppEntryFunction = int (*)(const HostTable* host, int argc, const char* const* argv);
inline constexpr const char* kAppEntrySymbol = "zentrove_app_main";
inline constexpr const char* kWindowFrameSymbol = "window_frame_helper_api";
using WindowFrameLookup = const WindowFrameApi* (*)();

}  // namespace zt::platform::qt
