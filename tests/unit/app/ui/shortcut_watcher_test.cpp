/*
 * Sends key clicks to a small window with an editable field, a read-only field and a button, and
 * counts which of the watcher's two actions run. The clipboard is filled beforehand, so the two
 * kinds of paste can be told apart: one changes a field's text, the other only raises a counter.
 */
#include "app/widget/watcher/shortcut_watcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace zt::app {
namespace {

class ShortcutWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    readOnly = new QLineEdit(&window);
    readOnly->setReadOnly(true);
    button = new QPushButton(QStringLiteral("Go"), &window);
    layout->addWidget(field);
    layout->addWidget(readOnly);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    QApplication::clipboard()->setText(QStringLiteral("from clipboard"));
  }

  void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // Focus moves first and pending events are drained, so the key arrives when the target already
    // has the focus.
    target->setFocus();
    QCoreApplication::processEvents();
    QTest::keyClick(target, key, modifiers);
  }

  QWidget window;
  QLineEdit* field = nullptr;
  QLineEdit* readOnly = nullptr;
  QPushButton* button = nullptr;
  int pastes = 0;
  int pops = 0;
  // Declared last, so it is destroyed before the counters its lambdas reach through this and
  // before the window it was given.
  ShortcutWatcher watcher{
      &window, ShortcutActions{.paste = [this] { ++pastes; }, .popPage = [this] { ++pops; }}};
};

TEST_F(ShortcutWatcherTest, CtrlVInAFocusedTextFieldPastesIntoTheField) {
  press(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QStringLiteral("from clipboard"));
  EXPECT_EQ(pastes, 0);
}

TEST_F(ShortcutWatcherTest, PasteKeysElsewhereRunTheProgramWidePaste) {
  press(button, Qt::Key_V, Qt::ControlModifier);
  press(button, Qt::Key_V, Qt::MetaModifier);
  // A read-only field cannot take the paste.
  press(readOnly, Qt::Key_V, Qt::ControlModifier);
  // Ctrl+V and Meta+V on the button and Ctrl+V on the read-only field make 3.
  EXPECT_EQ(pastes, 3);
  EXPECT_TRUE(readOnly->text().isEmpty());
}

TEST_F(ShortcutWatcherTest, EscapePopsAndPlainVTypes) {
  press(button, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(pops, 1);
  press(field, Qt::Key_V, Qt::NoModifier);
  EXPECT_EQ(field->text(), QStringLiteral("v"));
  EXPECT_EQ(pastes, 0);
}

}  // namespace
}  // namespace zt::app
