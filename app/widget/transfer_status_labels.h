#pragma once
// The texts and colours of transfer states on the transfer screens: a file row's status
// label and colour, and the title of a session's summary.

#include <QColor>
#include <string>

#include "common/model/dto/file_status.h"
#include "common/model/dto/session_status.h"

namespace zt::app {

// "Queue", "Skipped", "Error", "Done"; "" while sending (a bar shows instead).
std::string label(common::FileStatus status);
// Grey for skipped, orange for failed, the primary colour otherwise.
QColor getColor(common::FileStatus status, const QColor& primary);
// "Total progress (<remainingTime>)" while sending, the end states' titles, "" otherwise.
std::string getLabel(common::SessionStatus status, const std::string& remainingTime);

}  // namespace zt::app
