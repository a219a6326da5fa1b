// Files handed to the program (start arguments, a second launch): the window comes up with them
// and a choice of online device; the choice sends them through the session path and opens that
// conversation; the selection is emptied whatever the user chose.

#include "app/pages/chat/handed_over_files_prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "fake_chat_shell_port.h"

namespace zt::app {
namespace {

using testing::FakeChatShellPort;

common::Device device(std::string fp, std::string alias, std::string ip) {
  common::Device d;
  d.fingerprint = std::move(fp);
  d.alias = std::move(alias);
  d.ip = std::move(ip);
  return d;
}

std::vector<CrossFile> files(std::initializer_list<const char*> names) {
  std::vector<CrossFile> out;
  for (const char* name : names)
    out.push_back(CrossFile{.name = name, .size = 4, .path = std::string("/home/u/") + name});
  return out;
}

class HandedOverFilesPromptTest : public ::testing::Test {
 protected:
  QListWidget* devices() const {
    return prompt.dialog()->findChild<QListWidget*>(QStringLiteral("handedOverDevices"));
  }
  QPushButton* sendButton() const {
    return prompt.dialog()->findChild<QPushButton*>(QStringLiteral("sendHandedOver"));
  }
  QString summary() const {
    return prompt.dialog()->findChild<QLabel*>(QStringLiteral("handedOverNames"))->text();
  }

  FakeChatShellPort port;
  QWidget root;
  int raised = 0;
  HandedOverFilesPrompt prompt{port, [this] { ++raised; }, [this] { return &root; }};
};

TEST_F(HandedOverFilesPromptTest, TheChosenDeviceGetsTheFilesAndItsConversationOpens) {
  port.setDevices({device("A", "Alice", "10.0.0.2"), device("B", "Bob", "10.0.0.3")});
  EXPECT_EQ(prompt.dialog(), nullptr);
  port.setSendSelection(files({"a.txt"}));
  ASSERT_NE(prompt.dialog(), nullptr);
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(prompt.dialog()->isVisible());
  EXPECT_EQ(prompt.dialog()->windowTitle(), "Selection");
  EXPECT_EQ(devices()->count(), 2);
  EXPECT_EQ(devices()->item(1)->text(), "Bob  ·  10.0.0.3");

  // A second hand-over while it is open joins the first; the devices follow the nearby list.
  port.setSendSelection(files({"a.txt", "b.txt"}));
  EXPECT_EQ(summary(), "Files: 2\na.txt\nb.txt");
  devices()->setCurrentRow(1);
  port.setDevices({device("C", "Carol", "10.0.0.4"), device("B", "Bob", "10.0.0.3")});
  EXPECT_EQ(devices()->currentItem()->text(), "Bob  ·  10.0.0.3") << "the choice is kept";

  sendButton()->click();
  ASSERT_EQ(port.sessions.size(), 1u);
  EXPECT_EQ(port.sessions[0].first, files({"a.txt", "b.txt"}));
  EXPECT_EQ(port.sessions[0].second.fingerprint, "B");
  EXPECT_EQ(port.ensured, std::vector<std::string>{"fp:B"});
  EXPECT_EQ(port.selections, std::vector<std::string>{"fp:B"});
  EXPECT_EQ(port.sendSelectionClears, 1);
  EXPECT_EQ(prompt.dialog(), nullptr);

  // Until the core has emptied the selection, other changes must not bring it back.
  port.setDevices({device("B", "Bob", "10.0.0.3")});
  EXPECT_EQ(prompt.dialog(), nullptr);
  port.setSendSelection({});
  port.setSendSelection(files({"a.txt"}));  // the same file handed over again later
  EXPECT_NE(prompt.dialog(), nullptr);
}

TEST_F(HandedOverFilesPromptTest, WithNobodyOnlineNothingIsSentAndCancelEmptiesTheSelection) {
  port.setSendSelection(files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"}));
  ASSERT_NE(prompt.dialog(), nullptr);
  EXPECT_EQ(summary(), "Files: 7\na.txt\nb.txt\nc.txt\nd.txt\ne.txt\n… +2");
  ASSERT_EQ(devices()->count(), 1);
  EXPECT_EQ(devices()->item(0)->text(), "No online contacts");
  EXPECT_FALSE(sendButton()->isEnabled());
  devices()->setCurrentRow(0);
  sendButton()->click();
  EXPECT_TRUE(port.sessions.empty());

  port.setDevices({device("A", "Alice", "10.0.0.2")});
  EXPECT_TRUE(sendButton()->isEnabled()) << "someone came online";
  prompt.dialog()->reject();
  EXPECT_EQ(prompt.dialog(), nullptr);
  EXPECT_TRUE(port.sessions.empty());
  EXPECT_EQ(port.sendSelectionClears, 1);
}

}  // namespace
}  // namespace zt::app
