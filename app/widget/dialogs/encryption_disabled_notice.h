#pragma once
// Tells the user that the server now speaks plain HTTP, after encryption was switched off.

#include <QDialog>

namespace zt::app {

class EncryptionDisabledNotice : public QDialog {
  Q_OBJECT
 public:
  explicit EncryptionDisabledNotice(QWidget* parent);
  // Shows the notice (window-modal) and returns at once; it closes with its button.
  static EncryptionDisabledNotice* open(QWidget* parent);
};

}  // namespace zt::app
