/*
 * Exercises the dialogs around a transfer: alerts, message input, busy indicator, bottom sheet and
 * icon button. Most of them are built directly, clicked or sent keys, and then asked for their
 * visibility and result. The last test goes through the screen context instead, where dialogs are
 * opened by request and answers arrive in a callback, so it has to pump events between steps. A
 * result that can be dismissed is an optional, and nullopt means the user made no choice.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "app/widget/custom_icon_button.h"
#include "app/widget/dialogs/alert_dialog.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"
#include "app/widget/dialogs/loading_dialog.h"
#include "app/widget/dialogs/message_input_dialog.h"
#include "app/widget/qt_screen_context.h"

namespace zt::app {
namespace {

// Runs queued work first and then the deferred deletions, which processEvents() leaves pending
// outside a running event loop. Checks that a dialog has gone depend on the second step.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TransferDialogsTest, AlertsShowTheirTitleTextAndOneCloseButton) {
  struct Case {
    std::function<AlertDialog*(QWidget*)> make;
    const char* title;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[](QWidget* p) { return dialogs::errorDialog(QStringLiteral("Disk full"), p); }, "Error",
       "Disk full"},
      {[](QWidget* p) { return dialogs::cannotOpenFileDialog(QStringLiteral("/x/y.txt"), p); },
       "Cannot open file",
       "Could not open \"/x/y.txt\". Has this file been moved, renamed or deleted?"},
      {[](QWidget* p) { return dialogs::noPermissionDialog(p); }, "No permission",
       "You have not granted the necessary permissions. Please grant them in the settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QWidget window;
    AlertDialog* dialog = c.make(&window);
    dialog->show();
    EXPECT_EQ(dialog->titleLabel()->text(), c.title);
    EXPECT_EQ(dialog->textLabel()->text(), c.text);
    // Counts all push buttons below the dialog, so an extra one fails the test even if "Close" is
    // present.
    const auto buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Close");
    buttons[0]->click();
    EXPECT_FALSE(dialog->isVisible());
  }
  QWidget window;
  EXPECT_TRUE(dialogs::errorDialog("x", &window)->textLabel()->textInteractionFlags() &
              Qt::TextSelectableByMouse)
      << "the error text can be copied";
}

TEST(TransferDialogsTest, MessageInputKeepsEnterForNewLinesAndGivesTheTextAsTyped) {
  struct Case {
    const char* name;
    QString typed;
    bool confirm;
    std::optional<QString> text;
  };
  // Confirming an empty field gives an empty text, not nullopt; a null and an empty QString
  // compare equal, so either satisfies the row. Cancelling gives nullopt although "draft" was
  // typed.
  const std::vector<Case> cases = {
      {"confirm", " two\nlines ", true, QStringLiteral(" two\nlines ")},
      {"confirm empty", "", true, QString()},
      {"cancel", "draft", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageInputDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Type message");
    dialog.field()->setPlainText(c.typed);
    // Setting the text leaves the cursor at the start, where Return would put the new line in
    // front of the text and not after it.
    dialog.field()->moveCursor(QTextCursor::End);
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter does not close it";
    EXPECT_EQ(dialog.field()->toPlainText(), c.typed + "\n");
    // Removes the new line that the Return key added, so that the result can be compared with the
    // typed text alone.
    dialog.field()->setPlainText(c.typed);
    (c.confirm ? dialog.confirmButton() : dialog.cancelButton())->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.text(), c.text);
  }
}

TEST(TransferDialogsTest, TheBusyIndicatorIgnoresBackAndCloseUntilFinished) {
  QWidget window;
  window.show();
  auto* busy = new LoadingDialog(&window);
  busy->show();
  QTest::keyClick(busy, Qt::Key_Escape);
  busy->close();
  EXPECT_TRUE(busy->isVisible());
  busy->finish();
  // The dialog is still read here, so finish() may hide it at once but must not delete it before
  // control returns to the event loop.
  EXPECT_FALSE(busy->isVisible());
}

TEST(TransferDialogsTest, BottomSheetsSitAtTheBottomCentreAtMost550Wide) {
  // The width is capped at 550 and the rest is split evenly: (1000 - 550) / 2 = 225, with the top
  // at 700 - 200 = 500. In the second case 400 is below the cap, so the full width is used, and
  // the area's own offset is kept: 20 + 700 - 100 = 620.
  EXPECT_EQ(CustomBottomSheet::placement(QRect(0, 0, 1000, 700), 200), QRect(225, 500, 550, 200));
  EXPECT_EQ(CustomBottomSheet::placement(QRect(10, 20, 400, 700), 100), QRect(10, 620, 400, 100));

  struct Case {
    const char* name;
    std::function<void(CancelSessionDialog&)> act;
    std::optional<bool> confirmed;
  };
  // The "Cancel" button confirms cancelling the session, so it yields true and "Continue" yields
  // false. Escape decides nothing and must stay distinct from both.
  const std::vector<Case> cases = {
      {"continue", [](CancelSessionDialog& d) { d.continueButton()->click(); }, false},
      {"cancel", [](CancelSessionDialog& d) { d.cancelButton()->click(); }, true},
      {"dismissed", [](CancelSessionDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(1000, 700);
    window.show();
    // Declared after the window so that it is destroyed first; a parent still holding it would try
    // to delete an object on the stack.
    CancelSessionDialog sheet(&window);
    sheet.show();
    EXPECT_LE(sheet.width(), 550);
    EXPECT_EQ(sheet.continueButton()->text(), "Continue");
    EXPECT_EQ(sheet.cancelButton()->text(), "Cancel");
    c.act(sheet);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.confirmed(), c.confirmed);
  }
}

TEST(TransferDialogsTest, IconButtonsWithoutAnOperationAreDisabled) {
  int pressed = 0;
  CustomIconButton active(QIcon(), [&] { ++pressed; });
  CustomIconButton idle(QIcon(), nullptr);
  active.setIconSize(QSize(24, 24));
  active.click();
  // A click on a disabled button does nothing, so the empty operation is never called and the
  // count stays at 1.
  idle.click();
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(idle.isEnabled());
  // The button adds 16 to the icon's width and 32 to its height, which makes 40 by 56 here.
  EXPECT_EQ(active.sizeHint(), QSize(24 + 16, 24 + 32));
}

TEST(TransferDialogsTest, ScreenDialogsAnswerOnceAndTheBusyIndicatorGoesWithPopToRoot) {
  auto screen = std::make_unique<QWidget>();
  screen->show();
  QtScreenContext context(screen.get());
  context.showLoadingDialog();
  settle();
  ASSERT_EQ(screen->findChildren<LoadingDialog*>().size(), 1);
  context.popToRoot();
  settle();
  EXPECT_TRUE(screen->findChildren<LoadingDialog*>().isEmpty());

  std::vector<std::optional<std::string>> answers;
  context.showMessageInputDialog([&](std::optional<std::string> text) { answers.push_back(text); });
  settle();
  auto inputs = screen->findChildren<MessageInputDialog*>();
  ASSERT_EQ(inputs.size(), 1);
  inputs[0]->field()->setPlainText("hello");
  inputs[0]->confirmButton()->click();
  settle();
  context.showMessageInputDialog([&](std::optional<std::string> text) { answers.push_back(text); });
  settle();
  screen.reset();  // the screen goes while the prompt is open
  settle();
  // The first prompt is confirmed and the second loses its screen while open. Exactly two entries
  // in this order show that neither prompt answered twice and that the lost one still answered.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"hello", std::nullopt}));
}

}  // namespace
}  // namespace zt::app
