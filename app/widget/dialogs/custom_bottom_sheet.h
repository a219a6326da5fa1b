#pragma once
// The bottom sheet frame of confirmations: centred at the bottom of its window, at most 550 px
// wide, rounded top corners, a bold title, a centred description and then the given child.

#include <QDialog>
#include <optional>

class QLabel;

namespace zt::app {

inline constexpr int kBottomSheetMaxWidth = 550;

class CustomBottomSheet : public QDialog {
  Q_OBJECT
 public:
  CustomBottomSheet(const QString& title, const QString& description, QWidget* child,
                    QWidget* parent);

  // Where the sheet goes in a window of that geometry.
  static QRect placement(const QRect& window, int sheetHeight);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* _title;
  QLabel* _description;
};

// "Cancel files transfer": Continue gives false, Cancel gives true; dismissing gives none.
class CancelSessionDialog : public CustomBottomSheet {
  Q_OBJECT
 public:
  explicit CancelSessionDialog(QWidget* parent);
  std::optional<bool> confirmed() const { return _confirmed; }
  QPushButton* continueButton() const { return _continue; }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  CancelSessionDialog(QWidget* buttons, QWidget* parent);
  QPushButton* _continue = nullptr;
  QPushButton* _cancel = nullptr;
  std::optional<bool> _confirmed;
};

}  // namespace zt::app
