/*
 * Compares the label and colour of file states, and the title of session states, with fixed
 * tables. The functions hold no state, so the rows do not depend on each other.
 */
#include "app/widget/transfer_status_labels.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::app {
namespace {

using common::FileStatus;
using common::SessionStatus;

TEST(TransferStatusLabelsTest, FileStatusLabelsAndColours) {
  // The caller passes in the primary colour. Queued, sending and finished files must return it
  // unchanged, while skipped and failed ones have fixed colours of their own.
  const QColor primary(0x07, 0xC1, 0x60);
  struct Case {
    FileStatus status;
    const char* label;
    QColor colour;
  };
  const std::vector<Case> cases = {
      {FileStatus::queue, "Queue", primary},
      {FileStatus::skipped, "Skipped", QColor(Qt::gray)},
      {FileStatus::sending, "", primary},
      {FileStatus::failed, "Error", QColor(0xFF, 0x98, 0x00)},
      {FileStatus::finished, "Done", primary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(c.status), c.label);
    EXPECT_EQ(getColor(c.status, primary), c.colour) << c.label;
  }
}

TEST(TransferStatusLabelsTest, SessionTitles) {
  struct Case {
    SessionStatus status;
    const char* title;
  };
  const std::vector<Case> cases = {
      {SessionStatus::sending, "Total progress (0:07)"},
      {SessionStatus::finished, "Finished"},
      {SessionStatus::finishedWithErrors, "Finished with error"},
      {SessionStatus::canceledBySender, "Canceled by sender"},
      {SessionStatus::canceledByReceiver, "Canceled by receiver"},
      {SessionStatus::waiting, ""},
      {SessionStatus::recipientBusy, ""},
      {SessionStatus::declined, ""},
      {SessionStatus::tooManyAttempts, ""},
  };
  // The remaining time is passed for every status, but only the sending title may contain it;
  // states without a title give an empty text.
  for (const Case& c : cases) EXPECT_EQ(getLabel(c.status, "0:07"), c.title);
}

}  // namespace
}  // namespace zt::app
