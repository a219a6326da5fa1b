/*
 * Sends files to a group through the real file provider while a scripted sender stands in for the
 * network. Each test stores a group, lists some members as nearby devices, scripts how their
 * sessions end, and sends. The sender records what it was given and reports the scripted end
 * through the service's callback. The tests then read the transfer aggregate and the stored chat
 * messages. Sessions may still be running when the send returns, so the aggregate has to settle
 * before the results are compared.
 */
#include "app/provider/group/group_file_service.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/provider/network/nearby_devices_service.h"
#include "common/model/protocol_version.h"
#include "group_fixture.h"

namespace zt::app {
namespace {

using common::SessionStatus;
using Reason = GroupFileFailureReason;

// Ends each member's session as the test scripted it; a member scripted "sending" stays open
// until it is cancelled.
class ScriptedSender final : public GroupFileSender {
 public:
  // What one startSession call was given, kept so that a test can compare the calls made for
  // different members.
  struct Started {
    std::string fingerprint;
    std::vector<std::string> fileIds;
    platform::json::Json groupContext;
    bool registersChat = true;
  };

  // Announces the session before reporting any end, so the service knows the id when the final
  // status arrives. A member without a script finishes: with only C scripted, B ends as finished.
  // fixedFileIds and groupContext are read unchecked, so the service must set both for a group
  // send.
  asio::awaitable<std::string> startSession(std::vector<CrossFile>, common::Device target,
                                            StartSessionOptions options) override {
    const std::string id = "s-" + target.fingerprint;
    started.push_back({target.fingerprint, *options.fixedFileIds, options.groupContext->value,
                       options.registerChatMessages});
    options.onSessionStarted(id);
    const auto script = outcome.find(target.fingerprint);
    const SessionStatus status = script == outcome.end() ? SessionStatus::finished : script->second;
    if (status == SessionStatus::sending) {
      // Keeps the callback instead of calling it, which leaves the session pending until
      // cancelSession uses it.
      open[id] = options.onTerminalStatus;
      co_return id;
    }
    co_await options.onTerminalStatus(id, status, std::nullopt);
    co_return id;
  }
  void cancelSession(const std::string& sessionId) override {
    cancelled.push_back(sessionId);
    if (auto it = open.find(sessionId); it != open.end()) {
      // cancelSession is no coroutine and cannot await the callback, so the callback is spawned on
      // the app's loop.
      asio::co_spawn(*executor,
                     it->second(sessionId, SessionStatus::canceledBySender, std::nullopt),
                     asio::detached);
    }
  }

  // Keyed by member fingerprint, while open is keyed by session id, such as "B" here and "s-B"
  // there.
  std::map<std::string, SessionStatus> outcome;
  std::vector<Started> started;
  std::vector<std::string> cancelled;
  std::map<std::string, TerminalStatusCallback> open;
  // Empty until SetUp has opened the app, because the sender has to exist before the loop it runs
  // on.
  std::optional<asio::any_io_executor> executor;
};

class GroupFileServiceTest : public testing::GroupFixture {
 protected:
  // Replaces the base SetUp instead of calling it, since the sender override must be in place when
  // the app opens. The executor is taken after that, from the loop of the opened app.
  void SetUp() override {
    sender = std::make_shared<ScriptedSender>();
    app.open({deviceRawInfoProvider.overrideWithValue(getDeviceInfo()),
              groupFileSenderProvider.overrideWithValue(std::shared_ptr<GroupFileSender>(sender))});
    sender->executor = app.loop->executor();
  }

  std::string me() const { return testing::sharedIdentity().certificateHash; }
  // This device is the owner and first member; the others follow, so "B" gets the alias "MB". The
  // id stays g1, so a second call in the same test changes the group already there.
  void withMembers(std::vector<std::string> others) {
    Group group{.id = "g1",
                .name = "Team",
                .ownerFingerprint = me(),
                .members = {GroupMember{.fingerprint = me(), .role = GroupMemberRole::owner}}};
    for (std::string& fp : others) group.members.push_back({.fingerprint = fp, .alias = "M" + fp});
    app.run(groups().upsertGroup(group));
  }
  // Lists the device as nearby, with n as the last part of its address. A member never passed here
  // counts as offline.
  void online(std::string fingerprint, int n,
              std::string version = std::string(common::kProtocolVersion)) {
    common::Device d;
    d.ip = "127.0.0." + std::to_string(n);
    d.port = 9;
    d.fingerprint = std::move(fingerprint);
    d.version = std::move(version);
    app.run(registerOnLoop(std::move(d)));
  }
  GroupFileSendResult send(std::vector<std::string> names) {
    std::vector<CrossFile> files;
    for (std::string& n : names)
      files.push_back(CrossFile{.name = std::move(n), .size = 3, .path = "/tmp/x"});
    return app.run(sendOnLoop(std::move(files)));
  }
  // Polls up to 200 times with 5 ms between tries, about one second in all. If sessions are still
  // pending by then, it returns the unsettled aggregate and leaves the failing to the caller's
  // checks. The id must come from a send made earlier.
  GroupFileTransferAggregate aggregate(const std::string& id) {
    // The member sessions run after the send returned; wait until they have settled.
    for (int i = 0; i < 200; ++i) {
      app.idle();
      const GroupFileTransferState s = app.run(readFiles());
      if (s.find(id) && !s.find(id)->hasPendingSessions()) return *s.find(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *app.run(readFiles()).find(id);
  }
  // Gives one entry per stored message, not per file or member, so the length of the list is
  // checked along with the states.
  std::vector<ChatMessageDelivery> deliveries() {
    app.idle();
    std::vector<ChatMessageDelivery> out;
    for (const ChatMessage& m : app.stored("group:g1")) out.push_back(m.delivery);
    return out;
  }

  std::shared_ptr<ScriptedSender> sender;

  asio::awaitable<GroupFileSendResult> sendOnLoop(std::vector<CrossFile> files) {
    auto sending =
        app.container->notifier(groupFileProvider).sendGroupFiles(std::move(files), "g1");
    co_return co_await std::move(sending);
  }
  asio::awaitable<void> cancelOnLoop(std::string id) {
    app.container->notifier(groupFileProvider).cancelTransfer(id);
    co_return;
  }
  asio::awaitable<GroupFileTransferState> readAll() {
    co_return app.container->read(groupFileProvider);
  }
  asio::awaitable<GroupFileTransferState> readFiles() {
    co_return app.container->read(groupFileProvider);
  }
  // Waits for the dispatch to complete, so the device is listed by the time online returns.
  asio::awaitable<void> registerOnLoop(common::Device device) {
    RegisterDeviceAction add(std::move(device));
    auto adding = app.container->dispatchAsync(nearbyDevicesProvider, std::move(add));
    co_await std::move(adding);
  }
};

// B has no script and finishes, while C declines. One success beside one failure still makes the
// whole delivery failed, and both loose files have their own message, hence two failed entries.
TEST_F(GroupFileServiceTest, ADeclineBesideAFinishFailsTheSendWithSharedFileIds) {
  withMembers({"B", "C"});
  online("B", 2);
  online("C", 3);
  sender->outcome = {{"C", SessionStatus::declined}};
  const GroupFileSendResult result = send({"a.txt", "b.txt"});
  // Started means that a session was opened; C is listed although it declines afterwards.
  EXPECT_EQ(result.startedFingerprints, (std::vector<std::string>{"B", "C"}));
  const GroupFileTransferAggregate a = aggregate(result.aggregateId);
  EXPECT_EQ(a.failureReasonByFingerprint.at("C"), Reason::rejected);
  EXPECT_EQ(a.successCount(), 1);
  EXPECT_EQ(a.failureCount(), 1);
  EXPECT_EQ(a.computeDelivery(), ChatMessageDelivery::failed);
  ASSERT_EQ(sender->started.size(), 2u);
  // Every member is offered the same file ids, and they are the ids the aggregate holds for its
  // items.
  EXPECT_EQ(sender->started[0].fileIds, sender->started[1].fileIds);
  EXPECT_EQ(sender->started[0].fileIds[0], a.items[0].fileId);
  EXPECT_FALSE(sender->started[0].registersChat);
  EXPECT_EQ(sender->started[0].groupContext["ownerFingerprint"], me());
  EXPECT_EQ(deliveries(), (std::vector<ChatMessageDelivery>(2, ChatMessageDelivery::failed)));
}

// Three files below pics/ share a single message, so one sent entry is expected. Reading the
// aggregate first also lets the session end before the deliveries are read.
TEST_F(GroupFileServiceTest, EveryMemberFinishingMarksTheFolderMessageSent) {
  withMembers({"B"});
  online("B", 2);
  const GroupFileSendResult result = send({"pics/a.jpg", "pics/b.jpg", "pics/c.jpg"});
  const GroupFileTransferAggregate a = aggregate(result.aggregateId);
  EXPECT_EQ(a.items[0].messageId, a.items[2].messageId);  // one folder message
  EXPECT_EQ(deliveries(), (std::vector<ChatMessageDelivery>{ChatMessageDelivery::sent}));
}

// B is never listed nearby, C announces a version the service counts as unsupported, and D can
// receive. D finishes, yet the message fails because the other two did not get the file.
TEST_F(GroupFileServiceTest, MembersWhoCannotTakeFilesGetNoSession) {
  withMembers({"B", "C", "D"});
  online("C", 3, "2.1+group_chat_v1");
  online("D", 4);
  const GroupFileSendResult result = send({"a.txt"});
  EXPECT_EQ(result.offlineFingerprints, (std::vector<std::string>{"B"}));
  EXPECT_EQ(result.unsupportedFingerprints, (std::vector<std::string>{"C"}));
  EXPECT_EQ(result.startedFingerprints, (std::vector<std::string>{"D"}));
  const GroupFileTransferAggregate a = aggregate(result.aggregateId);
  EXPECT_EQ(a.failureReasonByFingerprint.at("B"), Reason::offline);
  EXPECT_EQ(a.failureReasonByFingerprint.at("C"), Reason::unsupported);
  EXPECT_EQ(deliveries(), (std::vector<ChatMessageDelivery>{ChatMessageDelivery::failed}));

  // Alone in the group: the messages fail at once.
  withMembers({});
  const GroupFileSendResult alone = send({"b.txt"});
  EXPECT_TRUE(alone.startedFingerprints.empty());
  // The message of the first send is still stored, so only the last entry belongs to this one.
  EXPECT_EQ(deliveries().back(), ChatMessageDelivery::failed);
}

TEST_F(GroupFileServiceTest, CancelStopsOnlySessionsStillRunning) {
  withMembers({"B", "C"});
  online("B", 2);
  online("C", 3);
  sender->outcome = {{"B", SessionStatus::sending}};
  const GroupFileSendResult result = send({"a.txt"});
  // Lets C finish and B's session open before the cancel, so that only "s-B" is left to stop.
  app.idle();
  app.run(cancelOnLoop(result.aggregateId));
  const GroupFileTransferAggregate a = aggregate(result.aggregateId);
  EXPECT_EQ(sender->cancelled, (std::vector<std::string>{"s-B"}));
  EXPECT_EQ(a.failureReasonByFingerprint.at("B"), Reason::canceledBySender);
  EXPECT_EQ(deliveries(), (std::vector<ChatMessageDelivery>{ChatMessageDelivery::failed}));
}

// B's session is never cancelled or finished by the sender, so the final status seen here can only
// come from opening the app again.
TEST_F(GroupFileServiceTest, ASendCutShortByAQuitReadsBackInterruptedAndFailed) {
  withMembers({"B"});
  online("B", 2);
  sender->outcome = {{"B", SessionStatus::sending}};
  const std::string id = send({"a.txt"}).aggregateId;
  app.idle();
  app.reopen();
  const GroupFileTransferAggregate a = aggregate(id);
  EXPECT_EQ(a.sessionStatusByFingerprint.at("B"), SessionStatus::finishedWithErrors);
  EXPECT_EQ(a.failureReasonByFingerprint.at("B"), Reason::interrupted);
  EXPECT_EQ(deliveries(), (std::vector<ChatMessageDelivery>{ChatMessageDelivery::failed}));
}

// With no other members each send ends without a session, which keeps 51 of them quick. One more
// than the cap drops exactly the oldest, the send made at i = 0.
TEST_F(GroupFileServiceTest, OnlyTheFiftyNewestSendsAreStored) {
  withMembers({});
  std::string first;
  for (int i = 0; i < 51; ++i) {
    const std::string id = send({"f" + std::to_string(i)}).aggregateId;
    if (i == 0) first = id;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // distinct creation times
  }
  app.idle();
  // Opening again makes the check read what was stored, not what the running app still held in
  // memory.
  app.reopen();
  const GroupFileTransferState s = app.run(readAll());
  EXPECT_EQ(s.aggregates.size(), 50u);
  EXPECT_EQ(s.find(first), nullptr);
}

}  // namespace
}  // namespace zt::app
