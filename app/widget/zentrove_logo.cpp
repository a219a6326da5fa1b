/*
 * Builds a centred column of picture, name and Chinese name. The labels are children of the widget
 * and are deleted with it.
 */
#include "app/widget/zentrove_logo.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "platform/qt/brand/logo_image.h"

namespace zt::app {

ZentroveLogo::ZentroveLogo(QWidget* parent, int imageSize) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // No general spacing, so the 12 pixels added below the picture are the only gap the layout puts
  // in.
  column->setSpacing(0);
  column->setAlignment(Qt::AlignCenter);

  auto* image = new QLabel(this);
  image->setPixmap(QPixmap::fromImage(platform::qt::zentroveLogoImage(imageSize)));
  image->setFixedSize(imageSize, imageSize);
  column->addWidget(image, 0, Qt::AlignHCenter);
  column->addSpacing(12);

  auto* name = new QLabel(QStringLiteral("Zentrove"), this);
  // Changes a copy of the label's own font, which keeps the family it already had.
  QFont nameFont = name->font();
  nameFont.setPixelSize(34);
  nameFont.setWeight(QFont::Bold);
  name->setFont(nameFont);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);

  auto* chinese = new QLabel(QString::fromUtf8("臻途"), this);
  QFont chineseFont = chinese->font();
  chineseFont.setPixelSize(18);
  chineseFont.setWeight(QFont::DemiBold);
  chinese->setFont(chineseFont);
  chinese->setAlignment(Qt::AlignHCenter);
  // Takes its colour from a palette role, so it follows the theme: AppTheme::palette() puts
  // onSurfaceVariant there.
  chinese->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(chinese);
}

}  // namespace zt::app
