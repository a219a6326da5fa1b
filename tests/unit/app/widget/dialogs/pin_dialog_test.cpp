/*
 * Drives the PIN prompt through the same port call that the send path makes, and checks the answer
 * that comes back. The rig owns a visible window, the port and the list of answers; a test asks,
 * acts on the dialog it gets, lets the events settle and then reads the list. Having exactly one
 * answer matters as much as its value, since a prompt that answers twice or not at all would leave
 * its caller in the wrong state.
 */
#include "app/widget/dialogs/pin_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/widget/qt_ui_port.h"

namespace zt::app {
namespace {

// The port as the send path uses it, with a window to show the prompt over.
struct PortRig {
  PortRig()
      : root(std::make_unique<QWidget>()),
        port(
            root.get(), [this] { return root.get(); }, [] { return nullptr; }) {
    root->resize(400, 300);
    root->show();
  }
  // Asks and waits until the dialog is up.
  PinDialog* ask(bool invalidPinShown) {
    // The callback writes into this rig, so a prompt has to be answered before the rig is
    // destroyed.
    port.askPin({.invalidPinShown = invalidPinShown},
                [this](std::optional<std::string> pin) { answers.push_back(std::move(pin)); });
    PinDialog* dialog = nullptr;
    // The dialog may appear only after some event rounds. After 50 rounds without a visible one
    // the result is null, which callers must check.
    for (int i = 0; i < 50 && !dialog; ++i) {
      QCoreApplication::processEvents();
      for (PinDialog* d : root->findChildren<PinDialog*>()) {
        if (d->isVisible()) dialog = d;
      }
    }
    return dialog;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Outside a running event loop processEvents() leaves deferred deletions pending, so without
    // this a closed dialog would still be found among the window's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::unique_ptr<QWidget> root;
  QtUiPort port;
  std::vector<std::optional<std::string>> answers;
};

TEST(PinDialogTest, AnswersTheTypedPinOrNoneAndWarnsOnARetry) {
  struct Case {
    const char* name;
    bool retry;
    const char* typed;
    std::function<void(PinDialog&)> finish;
    std::optional<std::string> answer;
  };
  // The PIN is passed on as typed, with its spaces. Confirming an empty field answers an empty
  // string, which differs from the nullopt of a cancelled, escaped or closed prompt.
  const std::vector<Case> cases = {
      {"confirm", false, " 1234 ", [](PinDialog& d) { d.confirmButton()->click(); }, " 1234 "},
      {"enter in the field", true, "9",
       [](PinDialog& d) { QTest::keyClick(d.field(), Qt::Key_Return); }, "9"},
      {"confirm with nothing typed", true, "", [](PinDialog& d) { d.confirmButton()->click(); },
       ""},
      {"cancel", true, "12", [](PinDialog& d) { d.cancelButton()->click(); }, std::nullopt},
      {"escape", false, "12", [](PinDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
       std::nullopt},
      {"window closed", false, "12", [](PinDialog& d) { d.close(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRig rig;
    PinDialog* dialog = rig.ask(c.retry);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Enter PIN");
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->invalidPinLabel()->isVisible(), c.retry);
    EXPECT_EQ(dialog->invalidPinLabel()->text(), "Invalid PIN");
    EXPECT_TRUE(dialog->field()->text().isEmpty());
    dialog->field()->setText(QString::fromUtf8(c.typed));
    c.finish(*dialog);
    rig.settle();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0], c.answer);
    EXPECT_TRUE(rig.root->findChildren<PinDialog*>().isEmpty()) << "the dialog is gone";
  }
}

TEST(PinDialogTest, ScreenshotOfARetry) {
  const char* dir = std::getenv("ZT_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "ZT_SCREENSHOT_DIR not set";
  PinDialog dialog(true);
  dialog.field()->setText("1234");
  dialog.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog.grab().save(QString::fromLocal8Bit(dir) + "/pin_dialog_retry.png"));
}

TEST(PinDialogTest, APromptWhoseWindowGoesAnswersNoPinOnce) {
  PortRig rig;
  ASSERT_NE(rig.ask(false), nullptr);
  // The dialog is a child of the window and is deleted with it, with no button pressed; the
  // waiting caller must still get its nullopt.
  rig.root.reset();
  rig.settle();
  ASSERT_EQ(rig.answers.size(), 1u);
  EXPECT_EQ(rig.answers[0], std::nullopt);
}

}  // namespace
}  // namespace zt::app
