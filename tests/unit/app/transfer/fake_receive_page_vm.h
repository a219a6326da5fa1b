#pragma once
// A receive page view model over a plain offer: answers are counted, the selection and the
// destination are kept, and every change fires changed() as a real one would.

#include "app/pages/transfer/receive_page_vm.h"

namespace zt::app::testing {

class FakeReceivePageVm final : public ReceivePageVm {
 public:
  explicit FakeReceivePageVm(ReceiveOffer offer) : _offer(std::move(offer)) {}

  const ReceiveOffer& offer() const override { return _offer; }
  void setOffer(ReceiveOffer offer) {
    _offer = std::move(offer);
    emit changed();
  }
  void onAccept() override { ++accepts; }
  void onDecline() override { ++declines; }
  void onClose() override { ++closes; }
  const FileNameSelection& selection() const override { return _selection; }
  void setSelection(FileNameSelection selection) override {
    _selection = std::move(selection);
    emit changed();
  }
  void setDestinationDirectory(const std::string& directory) override {
    std::string slashes = directory;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    _offer.destinationDirectory = slashes;
    emit changed();
  }

  int accepts = 0, declines = 0, closes = 0;

 private:
  ReceiveOffer _offer;
  FileNameSelection _selection;
};

}  // namespace zt::app::testing
