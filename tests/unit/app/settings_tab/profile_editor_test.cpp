// The profile editor: the avatar made from a picked picture, and what Save hands back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

#include "app/widget/dialogs/avatar_normalizer.h"
#include "app/widget/dialogs/profile_editor_dialog.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

// Red columns up to `redWidth`, green after them.
QImage banded(int width, int height, int redWidth) {
  // No alpha channel, so nothing but plain red and green goes into the encoder. A redWidth of 60
  // paints columns 0 to 59.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::green);
  QPainter p(&image);
  p.fillRect(0, 0, redWidth, height, Qt::red);
  return image;
}

// Turns an image into the bytes of a picture file in memory. For a JPEG the transformation is
// written as an orientation tag beside the unturned pixels, which is what the orientation test
// needs.
QByteArray encoded(
    const QImage& image, const char* format,
    QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // Highest quality, so that JPEG losses do not blur the colour bands the tests look for.
  writer.setQuality(100);
  writer.setTransformation(transform);
  writer.write(image);
  return bytes;
}

QImage decodedAvatar(const QString& base64) {
  const QByteArray jpeg = QByteArray::fromBase64(base64.toLatin1());
  // Not fatal: if the bytes are no picture, the image returned is null and the caller's size or
  // colour check fails too.
  EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));  // a JPEG
  return QImage::fromData(jpeg);
}

// The wide thresholds leave room for JPEG losses, while a blend of both colours at the edge of a
// band counts as neither red nor green. Blue is ignored because neither band has any.
bool reddish(QRgb c) {
  return qRed(c) > 180 && qGreen(c) < 90;
}
bool greenish(QRgb c) {
  return qGreen(c) > 180 && qRed(c) < 90;
}

TEST(AvatarNormalizerTest, CropsTheCentreSquareAndScalesItTo128) {
  // 300 x 200: the square starts at x = 50, so red up to x = 60 leaves ten columns, scaled
  // by 128/200 to about six.
  const auto avatar = normalizeAvatar(encoded(banded(300, 200, 60), "PNG"));
  ASSERT_TRUE(avatar.has_value());
  const QImage image = decodedAvatar(*avatar);
  EXPECT_EQ(image.size(), QSize(128, 128));
  // Ten columns times 128/200 gives 6.4, so column 2 lies inside the red and column 10 beyond it.
  // Both keep clear of the edge, where scaling mixes the colours.
  EXPECT_TRUE(reddish(image.pixel(2, 64)));
  EXPECT_TRUE(greenish(image.pixel(10, 64)));
  EXPECT_TRUE(greenish(image.pixel(127, 64)));

  // Red up to x = 50 is cut away whole.
  const QImage cut = decodedAvatar(*normalizeAvatar(encoded(banded(300, 200, 50), "PNG")));
  // A square that began too far left would let some red in here: starting at 40, ten red columns
  // would remain and pixel 1 would be red.
  EXPECT_TRUE(greenish(cut.pixel(1, 64)));
}

// Half of the surplus is cut from the left or the top: (203 - 200) / 2 is 1.5 and becomes 1, (301
// - 200) / 2 is 50.5 and becomes 50. A picture that is already square is kept whole.
TEST(AvatarNormalizerTest, CropIsTheCentreSquareWithOddMarginsRoundedTowardZero) {
  EXPECT_EQ(avatarCropRect({300, 200}), QRect(50, 0, 200, 200));
  EXPECT_EQ(avatarCropRect({201, 200}), QRect(0, 0, 200, 200));
  EXPECT_EQ(avatarCropRect({203, 200}), QRect(1, 0, 200, 200));
  EXPECT_EQ(avatarCropRect({200, 301}), QRect(0, 50, 200, 200));
  EXPECT_EQ(avatarCropRect({128, 128}), QRect(0, 0, 128, 128));
}

TEST(AvatarNormalizerTest, AppliesTheExifOrientation) {
  // Stored sideways with a "turn 90 degrees" tag: upright, the red band lies along the top.
  const QByteArray jpeg =
      encoded(banded(300, 200, 100), "JPEG", QImageIOHandler::TransformationRotate90);
  const QImage image = decodedAvatar(*normalizeAvatar(jpeg));
  // Upright the picture is 200 x 300 with red in rows 0 to 99. The crop starts at row 50, so 50 of
  // 200 rows stay red, which is 32 of 128: row 3 is red and row 64 green. With the tag ignored,
  // the red would be 32 columns on the left and both checks would fail.
  EXPECT_TRUE(reddish(image.pixel(64, 3)));
  EXPECT_TRUE(greenish(image.pixel(3, 64)));
}

TEST(AvatarNormalizerTest, RefusesWhatIsNoPictureOrTooLarge) {
  EXPECT_EQ(normalizeAvatar(QByteArray("not a picture at all")), std::nullopt);
  EXPECT_EQ(normalizeAvatar(QByteArray()), std::nullopt);

  // A small PNG whose header claims 9000 x 9000 pixels is refused before decoding.
  QByteArray png = encoded(banded(4, 4, 1), "PNG");
  // Writes a number with its highest byte first, the order PNG uses.
  auto put32 = [&](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  // In a PNG, the width is at byte 16 and the height at byte 20, after the signature, the chunk
  // length and the chunk type.
  put32(16, 9000);
  put32(20, 9000);
  // The checksum covers the 4 type bytes and the 13 data bytes, 17 from byte 12 on, and sits right
  // behind them at 29. It has to be renewed, or the header could be refused as damaged instead of
  // for its size.
  put32(29, quint32(::crc32(0, reinterpret_cast<const Bytef*>(png.constData()) + 12, 17)));
  EXPECT_EQ(normalizeAvatar(png), std::nullopt);

  // One byte over the limit, the smallest file that is too large.
  QByteArray huge(int(kMaxAvatarFileBytes) + 1, '\0');
  EXPECT_EQ(normalizeAvatar(huge), std::nullopt);
}

// Gives the dialog tests real files to pick, in a folder of their own.
class ProfileEditorDialogTest : public ::testing::Test {
 protected:
  QString writePicture(const QByteArray& bytes, const char* name) {
    const auto path = folder.path() / name;
    zt::testing::writeText(path, bytes.toStdString());
    return QString::fromStdString(path.string());
  }
  zt::testing::TempFolder folder;
};

TEST_F(ProfileEditorDialogTest, PickedPictureBecomesTheAvatarAndSaveTrimsTheName) {
  ProfileEditorDialog dialog(QStringLiteral("Alice"), std::nullopt, nullptr);
  // PNG bytes under a .webp name: the picture has to be recognised by its content, not by its
  // ending.
  const QString picture = writePicture(encoded(banded(300, 200, 60), "PNG"), "me.webp");
  dialog.pickFile = [&] { return std::optional<QString>(picture); };
  // Set up before the click, so the signal cannot be missed.
  QSignalSpy finished(&dialog, &ProfileEditorDialog::pickingFinished);
  dialog.editButton()->click();
  // The click returns while the work is still going on; the edit button stays off until
  // pickingFinished, so a second pick cannot start meanwhile.
  EXPECT_TRUE(dialog.picking());
  EXPECT_FALSE(dialog.editButton()->isEnabled());
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_FALSE(dialog.picking());
  ASSERT_TRUE(dialog.avatarBase64().has_value());
  EXPECT_EQ(decodedAvatar(*dialog.avatarBase64()).size(), QSize(128, 128));

  dialog.nameField()->setText(QStringLiteral("  Bob  "));
  dialog.saveButton()->click();
  ASSERT_TRUE(dialog.profileResult().has_value());
  EXPECT_EQ(dialog.profileResult()->alias, "Bob");
  // The stored result carries the very text the dialog shows as its avatar, not a second encoding.
  EXPECT_EQ(dialog.profileResult()->avatarBase64, dialog.avatarBase64()->toStdString());
}

TEST_F(ProfileEditorDialogTest, FileThatIsNoPictureKeepsTheAvatarAndBlankNameCannotSave) {
  ProfileEditorDialog dialog(QStringLiteral("Alice"), QStringLiteral("b2xk"), nullptr);
  const QString text = writePicture("plain text", "notes.png");
  dialog.pickFile = [&] { return std::optional<QString>(text); };
  QSignalSpy finished(&dialog, &ProfileEditorDialog::pickingFinished);
  dialog.editButton()->click();
  // The signal comes for a file that cannot be used as well, so waiting for it works in both
  // cases.
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(dialog.avatarBase64(), QStringLiteral("b2xk"));

  dialog.pickFile = [] { return std::optional<QString>(); };  // cancelled
  dialog.editButton()->click();
  // A cancelled pick is over by the time the click returns, hence no wait.
  EXPECT_FALSE(dialog.picking());

  dialog.nameField()->setText(QStringLiteral("   "));
  EXPECT_FALSE(dialog.saveButton()->isEnabled());
  // Return in the name field is a second way to save that does not go through the button, so a
  // disabled button alone would not stop a blank name.
  emit dialog.nameField()->returnPressed();
  EXPECT_FALSE(dialog.profileResult().has_value());

  dialog.nameField()->setText(QStringLiteral("Alice"));
  dialog.saveButton()->click();
  // After one failed and one cancelled pick, the avatar given to the constructor is still the one
  // handed back.
  EXPECT_EQ(dialog.profileResult(), (ProfileEditorResult{"Alice", "b2xk"}));
}

}  // namespace
}  // namespace zt::app
