// The preflight question before a group call: its lines and when Start is offered.

#include "app/widget/call/group_call_preflight_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

// Start needs at least one eligible member and a count within the limit. Offline and unsupported
// members are only counted: case "one" has three of them and still offers Start.
TEST(GroupCallPreflightDialog, CountsTheMembersAndOffersStartOnlyWithinTheLimit) {
  struct Case {
    const char* name;
    GroupCallPreflightCounts counts;
    bool startEnabled;
    QStringList warnings;
  };
  // Five eligible members and this device make six, which just fits the room. Each case sets
  // exceedsLimit itself next to the count.
  const std::vector<Case> cases{
      {"allOffline", {.eligible = 0, .offline = 3}, false, {"No eligible online members"}},
      {"one", {.eligible = 1, .offline = 1, .unsupported = 2}, true, {}},
      {"five", {.eligible = 5}, true, {}},
      // Six eligible and this device make seven participants.
      {"six",
       {.eligible = 6, .exceedsLimit = true},
       false,
       {"Online participant count exceeds the limit"}},
      {"nine",
       {.eligible = 9, .exceedsLimit = true},
       false,
       {"Online participant count exceeds the limit"}},
  };
  // Both forms must give the same lines and the same Start state, so each case runs twice.
  for (const Case& c : cases)
    for (GroupCallPreflightForm form :
         {GroupCallPreflightForm::desktop, GroupCallPreflightForm::mobile}) {
      SCOPED_TRACE(std::string(c.name) + (form == GroupCallPreflightForm::mobile ? " mobile" : ""));
      GroupCallPreflightDialog dialog(c.counts, nullptr, form);
      EXPECT_EQ(dialog.windowTitle(), "Group call preflight");
      QStringList expected{"Online and supported: " + QString::number(c.counts.eligible),
                           "Offline members: " + QString::number(c.counts.offline),
                           "Unsupported members: " + QString::number(c.counts.unsupported),
                           "Room limit: up to 6 audio participants"};
      // A warning follows the four fixed lines, so the comparison checks its place too, and that
      // there is none when Start is offered.
      expected += c.warnings;
      EXPECT_EQ(dialog.lines(), expected);
      EXPECT_EQ(dialog.startButton()->isEnabled(), c.startEnabled);
      EXPECT_EQ(dialog.startButton()->text(), "Start group call");
    }
}

TEST(GroupCallPreflightDialog, StartAcceptsAndCancelRejects) {
  GroupCallPreflightDialog start({.eligible = 2});
  // The dialogs are neither shown nor run modally; a click on a hidden button still sets the
  // result.
  start.startButton()->click();
  EXPECT_EQ(start.result(), QDialog::Accepted);
  GroupCallPreflightDialog cancel({.eligible = 2});
  cancel.cancelButton()->click();
  EXPECT_EQ(cancel.result(), QDialog::Rejected);
  // No eligible member, so the picture shows the warning and the disabled Start button.
  GroupCallPreflightDialog shown({.eligible = 0, .offline = 4, .unsupported = 1});
  shown.show();
  zt::testing::saveScreenshot(shown, "group_call_preflight.png");
}

}  // namespace
}  // namespace zt::app
