// Export and import of the chat through the container, on real stores: what an import brings
// back reaches the chat state, and a refused import changes nothing.

#include <gtest/gtest.h>

#include <fstream>

#include "app/provider/chat/chat_archive_actions.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using testing::ChatFixture;

ChatConversation conversation(std::string id, std::string title) {
  return ChatConversation{.id = std::move(id), .title = std::move(title), .updatedAt = 1000};
}

ChatMessage textMessage(std::string id, std::string content) {
  return ChatMessage{.id = std::move(id), .content = std::move(content), .timestamp = 5};
}

class ArchiveActionsTest : public ChatFixture {
 protected:
  // The base class opens the chat, so it goes first. The data is then written straight to
  // persistence, which the chat state does not notice by itself; the reload at the end brings it
  // in.
  void SetUp() override {
    ChatFixture::SetUp();
    chat.persistence->setChatConversations(
        {conversation("fp:A", "Alice"), conversation("fp:B", "Bob")});
    chat.persistence->replaceConversationMessages("fp:A", {textMessage("m1", "hello")});
    chat.dispatch(ReloadPersistedChatStateAction());
  }

  // Archive actions go to the container itself, not to the chat provider as chat.dispatch does.
  // The call waits for the end, and an error in the action is thrown here, where the refusal test
  // catches it.
  template <typename A>
  void runGlobal(A action) {
    chat.run(chat.container->dispatchAsync(std::move(action)));
  }

  zt::testing::TempFolder _out;
  // The test never creates the "backup" folder, so the export has to do it.
  std::filesystem::path exported() const { return _out.path() / "backup" / "chat.ztc"; }
};

TEST_F(ArchiveActionsTest, ImportBringsBackWhatWasExportedAndReloadsTheChat) {
  runGlobal(ExportChatArchiveAction(exported(), " correct horse "));
  ASSERT_TRUE(std::filesystem::exists(exported()));

  // Only one of the two goes. Afterwards fp:A shows that the import restores, and fp:B that it
  // keeps what was still there.
  chat.dispatch(RemoveConversationAction("fp:A"));
  ASSERT_FALSE(chat.state().conversations.contains("fp:A"));

  runGlobal(ImportChatArchiveAction(exported(), " correct horse "));
  const ChatState state = chat.state();
  ASSERT_TRUE(state.conversations.contains("fp:A"));
  EXPECT_EQ(state.conversations.at("fp:A").title, "Alice");
  EXPECT_TRUE(state.conversations.contains("fp:B"));
  const auto messages = chat.stored("fp:A");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front().content, "hello");
}

TEST_F(ArchiveActionsTest, RefusedImportOrExportChangesNothing) {
  runGlobal(ExportChatArchiveAction(exported(), "secret"));
  const std::filesystem::path garbage = _out.path() / "garbage.ztc";
  std::ofstream(garbage) << "not an archive";
  // The archive now holds two conversations and the chat one. An import that went through despite
  // an error would show as a second conversation in the state or the store.
  chat.dispatch(RemoveConversationAction("fp:B"));
  const ChatState before = chat.state();

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string passphrase;
    std::string message;  // part of the error's text
  };
  // "Secret" differs from the right passphrase in the case of one letter.
  const std::vector<Case> cases = {
      {"blank passphrase", exported(), " \t ", "Passphrase must not be empty."},
      {"wrong passphrase", exported(), "Secret", "Chat archive authentication failed."},
      {"not an archive", garbage, "secret", ""},
      {"missing file", _out.path() / "none.ztc", "secret", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runGlobal(ImportChatArchiveAction(c.path, c.passphrase));
      ADD_FAILURE() << "import succeeded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Each case compares with the same snapshot, so a change left by one case also fails the
    // following ones.
    EXPECT_EQ(chat.state(), before);
    EXPECT_EQ(chat.persistence->getChatConversations().size(), 1u);
  }

  // The refusal must come before the output file is created, not just before it is filled.
  const std::filesystem::path blank = _out.path() / "blank.ztc";
  EXPECT_THROW(runGlobal(ExportChatArchiveAction(blank, "  ")), std::exception);
  EXPECT_FALSE(std::filesystem::exists(blank));
}

}  // namespace
}  // namespace zt::app
