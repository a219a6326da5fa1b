#pragma once
// The members of one group file send with the state of each (sent, sending, offline, failed
// with its reason): a dialog with a Close button in wide windows, a bottom sheet without
// buttons in narrow ones. Titled with the group's name; one row per target, in target order.

#include <QDialog>
#include <memory>

#include "app/model/group/group_file_transfer.h"

namespace zt::app {

enum class GroupTransferDetailsForm { dialog, sheet };

std::unique_ptr<QDialog> buildGroupTransferDetails(const GroupFileTransferAggregate& aggregate,
                                                   GroupTransferDetailsForm form, QWidget* parent);

}  // namespace zt::app
