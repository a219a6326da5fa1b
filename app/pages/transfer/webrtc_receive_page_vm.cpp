#include "app/pages/transfer/webrtc_receive_page_vm.h"

#include <QPointer>
#include <algorithm>

#include "app/pages/transfer/receive_page.h"
#include "app/provider/network/webrtc/webrtc_receive_service.h"
#include "common/util/logger.h"
#include "platform/qt/qt_thread.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.WebRTCReceive");

FileNameSelection allFiles(const ReceiveOffer& offer) {
  FileNameSelection all;
  for (const common::FileDto& file : offer.files) all.emplace_back(file.id, file.fileName);
  return all;
}

}  // namespace

WebRtcReceivePageVm::WebRtcReceivePageVm(ReceiveOffer offer, std::string destination, Hooks hooks,
                                         QObject* parent)
    : ReceivePageVm(parent), _offer(std::move(offer)), _hooks(std::move(hooks)) {
  _offer.destinationDirectory = std::move(destination);
  _selection = allFiles(_offer);
}

void WebRtcReceivePageVm::update(ReceiveOffer offer) {
  offer.destinationDirectory = _offer.destinationDirectory;
  if (offer == _offer) return;
  if (offer.files != _offer.files) _selection = allFiles(offer);
  _offer = std::move(offer);
  emit changed();
}

void WebRtcReceivePageVm::onAccept() {
  if (_answered) return;
  _answered = true;
  std::map<std::string, std::string> files(_selection.begin(), _selection.end());
  if (_hooks.accept) _hooks.accept(std::move(files), _offer.destinationDirectory.value_or(""));
}

void WebRtcReceivePageVm::onDecline() {
  // Every pop of the page declines once more: only the first answer counts.
  if (_answered) return;
  _answered = true;
  if (_hooks.decline) _hooks.decline();
}

void WebRtcReceivePageVm::setSelection(FileNameSelection selection) {
  _selection = std::move(selection);
  emit changed();
}

void WebRtcReceivePageVm::setDestinationDirectory(const std::string& directory) {
  std::string normalized = directory;
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  _offer.destinationDirectory = std::move(normalized);
  emit changed();
}

ReceivePage* pushWebRtcReceivePage(ZentroveApp& root,
                                   std::shared_ptr<WebRTCReceiveService> service) {
  std::string destination;
  try {
    destination = service->destination();
  } catch (const std::exception&) {
    // No folder to offer first: the options page can still choose one.
  }
  auto shown = std::make_shared<QPointer<ReceivePage>>();
  WebRtcReceivePageVm::Hooks hooks{
      [service, shown](std::map<std::string, std::string> files, std::string folder) {
        service->acceptLater(std::move(files), std::move(folder));
        if (*shown) (*shown)->leave();
      },
      [service] { service->declineLater(); }};
  auto vm = std::make_shared<WebRtcReceivePageVm>(service->receiveOfferOf(*service->snapshot()),
                                                  std::move(destination), std::move(hooks));
  ReceivePage* page = pushReceivePage(root, vm);
  *shown = page;
  std::weak_ptr<WebRtcReceivePageVm> weakVm = vm;
  auto following = std::make_shared<platform::state::Subscription>(
      service->watchOffer(platform::qt::qtTarget(page), [weakVm](const ReceiveOffer& offer) {
        if (auto v = weakVm.lock()) v->update(offer);
      }));
  QObject::connect(page, &ReceivePage::closed, page, [following] { following->reset(); });
  return page;
}

std::function<void(std::shared_ptr<WebRTCReceiveService>)> webRtcReceivePagePusher(
    QObject* context, std::function<ZentroveApp*()> root) {
  return [target = platform::qt::qtTarget(context),
          root = std::move(root)](std::shared_ptr<WebRTCReceiveService> service) {
    target.post([root, service] {
      if (ZentroveApp* shown = root()) {
        pushWebRtcReceivePage(*shown, service);
        return;
      }
      kLog.warning("Offer " + service->snapshot()->offer.sessionId + " declined: no screen");
      service->declineLater();
    });
  };
}

}  // namespace zt::app
