#pragma once
// The receive page's view model for an offer that came through a signaling server: it shows
// what the WebRTC receive service last computed, keeps the page's file selection and
// destination, and hands the first answer on (accept with the selected files under the names
// the user gave them, or decline).
// Qt thread only; the hooks post to the core loop.

#include <functional>
#include <map>
#include <string>

#include "app/pages/transfer/receive_page_vm.h"

namespace zt::app {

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

}  // namespace zt::app
