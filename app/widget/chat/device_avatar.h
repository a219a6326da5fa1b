#pragma once
// The round avatar of a device or person: the decoded Base64 picture when there is one, else
// the first letter of the name, else an icon. A widget for panes and a paint function that the
// message delegate shares, so both draw alike.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;

namespace zt::app {

enum class AvatarIcon { person, personOutline, group };

struct AvatarLook {
  double radius = 16;
  QColor backgroundColor = QColor(0xDD, 0xE1, 0xE6);
  QColor foregroundColor = QColor(0x4A, 0x50, 0x58);
  AvatarIcon fallbackIcon = AvatarIcon::person;
};

class DeviceAvatar : public QWidget {
  Q_OBJECT
 public:
  explicit DeviceAvatar(QWidget* parent = nullptr);

  // Decodes again only when the text differs from the current one.
  void setAvatarBase64(const QString& avatarBase64);
  void setName(const QString& name);
  void setLook(const AvatarLook& look);

  // The first code point of the trimmed name, upper-cased; none for a blank name.
  static std::optional<QString> initials(const QString& name);
  // The Base64 bytes of the trimmed text; none for blank or invalid Base64.
  static std::optional<QByteArray> decodeAvatarBytes(const QString& text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _avatarBase64;
  std::optional<QByteArray> _avatarBytes;
  QImage _picture;  // decoded from _avatarBytes; null when they are no picture
  QString _name;
  AvatarLook _look;
};

// Draws the avatar centred on center. picture may be null while bytes exist (no picture in
// them): then only the background circle is drawn.
void paintDeviceAvatar(QPainter& painter, QPointF center, const AvatarLook& look, bool hasBytes,
                       const QImage& picture, const QString& name);

// The decoded picture of a Base64 avatar text, shared by every delegate row that shows it.
// Returns hasBytes false for texts that do not decode.
struct DecodedAvatar {
  bool hasBytes = false;
  QImage picture;
};
DecodedAvatar decodedAvatar(const QString& avatarBase64);

}  // namespace zt::app
