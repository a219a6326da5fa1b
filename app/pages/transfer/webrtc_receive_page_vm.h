#pragma once
// The receive page's view model for an offer that came through a signaling server: it shows
// what the WebRTC receive service last computed, keeps the page's file selection and
// destination, and hands the first answer on (accept with the selected files under the names
// the user gave them, or decline).
// Qt thread only; the hooks post to the core loop.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/pages/transfer/receive_page_vm.h"

namespace zt::app {

class ReceivePage;
class WebRTCReceiveService;
class ZentroveApp;

class WebRtcReceivePageVm : public ReceivePageVm {
  Q_OBJECT
 public:
  struct Hooks {
    // File id -> name to save it under, for every selected file.
    std::function<void(std::map<std::string, std::string> files, std::string destination)> accept;
    std::function<void()> decline;
  };

  WebRtcReceivePageVm(ReceiveOffer offer, std::string destination, Hooks hooks,
                      QObject* parent = nullptr);

  // The service's newest content; the selection follows a changed file list.
  void update(ReceiveOffer offer);

  const ReceiveOffer& offer() const override { return _offer; }
  void onAccept() override;
  void onDecline() override;
  void onClose() override {}
  const FileNameSelection& selection() const override { return _selection; }
  void setSelection(FileNameSelection selection) override;
  void setDestinationDirectory(const std::string& directory) override;

 private:
  ReceiveOffer _offer;
  FileNameSelection _selection;
  Hooks _hooks;
  bool _answered = false;
};

// Shows the offer's receive page on the root navigator and follows the service until the page
// goes. Accept hands the selection to the service and closes the page, as an accept on the LAN
// does; the files go on landing after it. Qt thread.
ReceivePage* pushWebRtcReceivePage(ZentroveApp& root,
                                   std::shared_ptr<WebRTCReceiveService> service);

// Where the program's screen takes the offers that signaling servers relay, from the core loop:
// each page is pushed on the Qt thread of `context` onto the navigator `root` gives; with no
// screen left the offer is declined, so its sender does not wait for ever.
std::function<void(std::shared_ptr<WebRTCReceiveService>)> webRtcReceivePagePusher(
    QObject* context, std::function<ZentroveApp*()> root);

}  // namespace zt::app
