#pragma once
// What drives the receive page: the offer as its pusher computes it (replaced whole, changed()
// then fires), the three answers, and the offer's file selection and destination. The HTTP
// receive request and the WebRTC offer each implement it; tests fake it.

#include <QObject>
#include <string>

#include "app/model/server/receive_offer.h"
#include "app/provider/selection/selected_receiving_files_notifier.h"

namespace zt::app {

class ReceivePageVm : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ReceivePageVm() override;

  virtual const ReceiveOffer& offer() const = 0;
  // Accept with the current selection; may complete later. A decline after an accept, or a
  // second decline, must do nothing: every pop of the page declines once more.
  virtual void onAccept() = 0;
  virtual void onDecline() = 0;
  // Forget a finished or cancelled offer.
  virtual void onClose() = 0;

  virtual const FileNameSelection& selection() const = 0;
  virtual void setSelection(FileNameSelection selection) = 0;
  // Only this offer's receive session changes ("\" become "/").
  virtual void setDestinationDirectory(const std::string& directory) = 0;

 signals:
  void changed();
};

}  // namespace zt::app
