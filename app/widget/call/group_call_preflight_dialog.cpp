/*
 * Shows the counts for a planned group call and asks whether to start it. The constructor does
 * nearly all the work: it writes the title, a line for each count, the limit and up to two red
 * warnings, then wires Cancel to reject and Start to accept. The counts are not kept, so the texts
 * and the Start button stay as first built.
 */
#include "app/widget/call/group_call_preflight_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/translations.h"
#include "app/widget/call/call_ui_support.h"

namespace zt::app {

namespace {

constexpr int kDesktopContentWidth = 420;
constexpr int kWarningGap = 8;
const char* kErrorStyle = "color: #DC2626;";

}  // namespace

GroupCallPreflightDialog::GroupCallPreflightDialog(GroupCallPreflightCounts counts, QWidget* parent,
                                                   GroupCallPreflightForm form)
    : QDialog(parent) {
  const bool zh = callUiInChinese();
  setWindowTitle(qs(zh ? "群通话预检查" : "Group call preflight"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(windowTitle(), this);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.25);
  title->setFont(font);
  layout->addWidget(title);

  _content = new QWidget(this);
  if (form == GroupCallPreflightForm::desktop) _content->setFixedWidth(kDesktopContentWidth);
  auto* content = new QVBoxLayout(_content);
  content->setContentsMargins(0, 0, 0, 0);
  // Appends one wrapped label to the content; an error line is red with a gap above it. The order
  // of the calls is the order on screen and in lines().
  const auto line = [&](const QString& text, bool error = false) {
    auto* label = new QLabel(text, _content);
    label->setAlignment(Qt::AlignLeft);
    label->setWordWrap(true);
    if (error) {
      label->setStyleSheet(QString::fromLatin1(kErrorStyle));
      content->addSpacing(kWarningGap);
    }
    content->addWidget(label);
  };
  line(qs(zh ? "在线且支持：" : "Online and supported: ") + QString::number(counts.eligible));
  line(qs(zh ? "离线成员：" : "Offline members: ") + QString::number(counts.offline));
  line(qs(zh ? "不支持成员：" : "Unsupported members: ") + QString::number(counts.unsupported));
  line(qs(zh ? "人数上限：最多 6 位音频成员" : "Room limit: up to 6 audio participants"));
  if (counts.exceedsLimit)
    line(qs(zh ? "当前在线可邀请人数超过上限" : "Online participant count exceeds the limit"),
         true);
  if (counts.eligible == 0)
    line(qs(zh ? "没有可邀请的在线成员" : "No eligible online members"), true);
  layout->addWidget(_content);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton(qs(t().general.cancel()), this);
  _start = new QPushButton(qs(zh ? "开始群通话" : "Start group call"), this);
  _start->setDefault(true);
  // Start depends on the same two conditions as the red lines, so when it is disabled at least one
  // of them says why. The limit flag is taken from the caller, not worked out from the eligible
  // count.
  _start->setEnabled(!counts.exceedsLimit && counts.eligible > 0);
  buttons->addWidget(_cancel);
  buttons->addWidget(_start);
  layout->addLayout(buttons);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_start, &QPushButton::clicked, this, &QDialog::accept);
}

// Direct children come in the order of their creation, which is also their order in the layout.
// The title is a child of the dialog, not of the content, and so is left out.
QStringList GroupCallPreflightDialog::lines() const {
  QStringList out;
  for (QLabel* label : _content->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    out << label->text();
  return out;
}

}  // namespace zt::app
