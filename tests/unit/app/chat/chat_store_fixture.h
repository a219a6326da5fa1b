/*
 * Builds the messages and conversations that store tests write, and reads back what ends up on
 * disk. The factories fill most fields with fixed values, so a test passes just what it later
 * compares. Helpers for ids, permission bits and folder contents turn results into plain values
 * that a gtest comparison can print. The command runner reports a failing tool as a failure of the
 * calling test and still returns its output.
 */
#pragma once
// A fresh folder per test, message factories, captured log lines and a runner for the
// command-line tools that check the stores' files independently.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "common/util/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace zt::app::testing {

using zt::testing::readText;
using zt::testing::TempFolder;
using zt::testing::writeText;

inline constexpr char kSecret[] =
    "2b7e151628aed2a6abf7158809cf4f3c2b7e151628aed2a6abf7158809cf4f3c";

inline ChatMessage textMessage(std::string id, std::string content, std::int64_t timestamp = 1000) {
  return ChatMessage{.id = std::move(id), .content = std::move(content), .timestamp = timestamp};
}

// The name feeds three fields: "report.pdf" gives the path "/home/user/report.pdf" and the file id
// "file-report.pdf". No file is created at that path. The session id is the same for each message,
// so only the file id tells two of them apart.
inline ChatMessage fileMessage(std::string id, std::string name, std::int64_t timestamp) {
  return ChatMessage{.id = std::move(id),
                     .kind = ChatMessageKind::file,
                     .delivery = ChatMessageDelivery::sent,
                     .outgoing = true,
                     .content = name,
                     .filePath = "/home/user/" + name,
                     .fileSize = 42,
                     .transferSessionId = "session-1",
                     .transferFileId = "file-" + name,
                     .timestamp = timestamp};
}

// n text messages "m0".."m<n-1>", timestamps 1000, 1001, ...
inline std::vector<ChatMessage> numberedMessages(int n) {
  std::vector<ChatMessage> messages;
  for (int i = 0; i < n; ++i) {
    messages.push_back(textMessage("m" + std::to_string(i), "text " + std::to_string(i), 1000 + i));
  }
  return messages;
}

inline std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> ids;
  for (const ChatMessage& message : messages) ids.push_back(message.id);
  return ids;
}

inline ChatConversation conversation(std::string id, std::int64_t updatedAt = 5000,
                                     int unread = 0) {
  return ChatConversation{.id = std::move(id),
                          .title = "Peer",
                          .updatedAt = updatedAt,
                          .unread = unread,
                          .lastMessagePreview = "hi",
                          .lastMessageKind = ChatMessageKind::text};
}

// A path that cannot be examined gives 0, the same as a file with no permission bits. The mask
// drops the file type.
inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so comparing with a fixed list needs the sort.
  std::sort(names.begin(), names.end());
  return names;
}

// Standard output of a shell command; fails the test when it exits non-zero.
inline std::string run(const std::string& command) {
  std::string output;
  // Error output is merged in, so a failure shows the tool's own message.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // This is a wait status, not an exit code; 0 means a normal exit with code 0.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

}  // namespace zt::app::testing
