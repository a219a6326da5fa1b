/*
 * Offers the main window's operations as a table of plain functions. They share one guarded
 * pointer, which attachWindowFrameHelper sets and which turns null by itself when the window is
 * destroyed. While it is null, the setters and embedView do nothing, and the queries answer false
 * or null.
 */
#include "runner/window_frame_helper.h"

#include <QPointer>
#include <QWindow>

namespace zt::runner {

namespace {

QPointer<ViewHostWindow> gWindow;

bool isLoaded() {
  return !gWindow.isNull();
}
QWidget* mainWindow() {
  return gWindow.data();
}
void setWindowCanBeShown(bool canBeShown) {
  if (gWindow) gWindow->setWindowCanBeShown(canBeShown);
}
void setMinimumSize(int width, int height) {
  if (gWindow) gWindow->setMinimumSize(width, height);
}
void setMaximumSize(int width, int height) {
  if (gWindow) gWindow->setMaximumSize(width, height);
}
bool dragAppWindow() {
  if (!gWindow || !gWindow->windowHandle()) return false;
  // windowHandle is null until the native window exists, so an earlier drag request has to end
  // above with false.
  return gWindow->windowHandle()->startSystemMove();
}
void embedView(QWidget* view) {
  if (gWindow) gWindow->embedView(view);
}

const platform::qt::WindowFrameApi kApi{
    .isLoaded = isLoaded,
    .mainWindow = mainWindow,
    .setWindowCanBeShown = setWindowCanBeShown,
    .setMinimumSize = setMinimumSize,
    .setMaximumSize = setMaximumSize,
    .dragAppWindow = dragAppWindow,
    .embedView = embedView,
};

}  // namespace

void attachWindowFrameHelper(ViewHostWindow* window) {
  gWindow = window;
}

const platform::qt::WindowFrameApi* windowFrameApi() {
  return &kApi;
}

}  // namespace zt::runner

const zt::platform::qt::WindowFrameApi* window_frame_helper_api() {
  return zt::runner::windowFrameApi();
}
