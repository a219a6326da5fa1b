#pragma once
// The English texts the program's own screens show, in one table so that the generated
// translation accessor can take its place in one step: every caller reads uiTexts().

#include <string>

namespace zt::app {

struct UiTexts {
  std::string appName = "Zentrove";
  std::string trayOpen = "Open";
  std::string trayCloseWindows = "Exit";
  std::string copiedToClipboard = "Copied";

  std::string callStartFailed = "Couldn't start the call";
  std::string screenShareUnsupported = "Screen sharing not supported";
  std::string microphonePermissionRequired = "Microphone permission required";
  std::string cameraPermissionRequired = "Camera permission required";
  std::string permissionRequired = "Permission required";
  std::string otherDeviceBusy = "Other device is busy";
  std::string pinRequired = "PIN required";
  std::string requestTimedOut = "Request timed out";
  std::string networkFailed = "Network error";
  std::string unsupportedVersion = "Version not supported";
  std::string actionFailed = "Action failed";

  std::string receiveTab = "Receive";
  std::string sendTab = "Send";
  std::string settingsTab = "Settings";
  std::string nearbyDevices = "Nearby Devices";
  std::string noDevicesFound = "No devices found";
};

const UiTexts& uiTexts();

}  // namespace zt::app
