/*
 * Table-driven checks of how call, chat, room, message and preference state are folded into one
 * floating-window state, how that state goes to and from JSON, and which icon, lines and buttons
 * the card shows for it. A derivation test fills a World, adds sources through its with-methods
 * and calls derive(), which hands all the inputs to computeDesktopFloatingCallState. Card tests
 * feed the derived state on to floatingCardLook, sometimes editing a copy by hand to reach a
 * combination directly. A World starts empty, so a source that a test does not set is absent.
 */
#include <gtest/gtest.h>

#include "app/model/call/call_session_state.h"
#include "app/model/chat/chat_state.h"
#include "app/model/floating_call/compute_desktop_floating_call_state.h"
#include "app/model/floating_call/floating_call_card.h"
#include "app/model/floating_call/floating_window_protocol.h"
#include "app/model/floating_message/desktop_floating_message_state.h"
#include "app/model/group/group.h"
#include "platform/json/mapping_error.h"

namespace zt::app {
namespace {

using platform::json::Json;
using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;
namespace p = floating_protocol;

// Plays the local device. withRoom lists it as a participant, and a test that puts it in a
// coordinator or sharer field makes the user that person.
const std::string kOwn = "own-fp";

// Everything the derivation reads, with nothing going on.
struct World {
  CallState call{};
  ChatState chat{};
  FloatingGroupCallView groupCalls{};
  std::map<std::string, Group> groups{};
  DesktopFloatingMessageState message{};
  DesktopFloatingCallPreferencesState preferences{};
  bool english = true;

  // The inputs are passed by position, so their order must follow the members of the input struct.
  // Nothing is cached here: a test may change a field and derive again from the same World.
  DesktopFloatingCallState derive() const {
    return computeDesktopFloatingCallState(
        {call, chat, groupCalls, groups, message, preferences, kOwn, english});
  }
  // Replaces the whole session, so mute and sharing flags set earlier fall back to their defaults.
  // Tests therefore set those flags after this call. The returned reference lets calls be chained
  // on one World.
  World& withCall(CallStatus status) {
    call.activeSession = CallSessionState{.sessionId = "s1",
                                          .status = status,
                                          .peerAlias = "Pear",
                                          .peerFingerprint = "peer-fp",
                                          .peerIp = "10.0.0.2"};
    return *this;
  }
  // Builds a room with the coordinator first and the own entry last. The order matters, since a
  // later test drops the own entry with pop_back().
  World& withRoom(FloatingGroupJoinStatus ownStatus, bool finished = false) {
    FloatingGroupCallRoom room{.roomId = "r1",
                               .groupId = "g1",
                               .groupName = "Room name",
                               .finished = finished,
                               .coordinatorFingerprint = "coord-fp"};
    room.participants = {{.fingerprint = "coord-fp",
                          .alias = "Coordinator",
                          .joinStatus = FloatingGroupJoinStatus::joined},
                         {.fingerprint = kOwn, .alias = "Me", .joinStatus = ownStatus}};
    // The room is also named as the active one. A finished room keeps that mark, which lets a test
    // show that being active is not enough.
    groupCalls = {.rooms = {room}, .activeRoomId = "r1"};
    return *this;
  }
  // The conversation id points at the same group as withRoom, so a message and a room can be
  // present together and only the priority decides between them.
  World& withMessage() {
    message = DesktopFloatingMessageState{
        .visible = true, .conversationId = "group:g1", .title = "Team", .body = "hi"};
    return *this;
  }
};

// An empty fingerprint or IP stands for a conversation that does not know that value.
ChatConversation direct(std::string id, std::string fingerprint, std::string ip) {
  return {.id = std::move(id),
          .type = ChatConversationType::direct,
          .peerFingerprint = std::move(fingerprint),
          .peerIp = std::move(ip)};
}

// One source wins at a time: message, then direct call, then group room, then none. The first row
// sets all three sources and expects the message.
TEST(FloatingCallDerivationTest, PrioritiesMessageThenDirectThenGroup) {
  struct Case {
    const char* name;
    bool message;
    std::optional<CallStatus> call;
    bool room;
    Kind expected;
  };
  // A stored session counts only while it rings or is connected. With declined or ended it is
  // still in activeSession, yet the room takes over, and with failed or idle and no room the
  // result is none.
  const std::vector<Case> cases = {
      {"message beats ringing call", true, CallStatus::incomingRinging, true, Kind::message},
      {"direct beats group", false, CallStatus::connected, true, Kind::direct},
      {"outgoing ringing counts", false, CallStatus::outgoingRinging, true, Kind::direct},
      {"declined call yields to the room", false, CallStatus::declined, true, Kind::group},
      {"ended call yields to the room", false, CallStatus::ended, true, Kind::group},
      {"failed call and no room", false, CallStatus::failed, false, Kind::none},
      {"idle session and no room", false, CallStatus::idle, false, Kind::none},
      {"nothing", false, std::nullopt, false, Kind::none},
  };
  for (const Case& c : cases) {
    World w;
    if (c.message) w.withMessage();
    if (c.call) w.withCall(*c.call);
    if (c.room) w.withRoom(FloatingGroupJoinStatus::joined);
    const DesktopFloatingCallState s = w.derive();
    EXPECT_EQ(s.kind, c.expected) << c.name;
    // The whole state is compared, not just the kind, so a title or session id left over from a
    // failed call would be caught. Only the preferences survive.
    if (c.expected == Kind::none) {
      EXPECT_EQ(s, DesktopFloatingCallState::hidden(w.preferences)) << c.name;
    }
  }
  // A visible message without a conversation id has nothing to open and does not count as a
  // source.
  World emptyConversation;
  emptyConversation.withMessage().message.conversationId = "";
  EXPECT_EQ(emptyConversation.derive().kind, Kind::none);
  // The user has joined and the room is still the active one, but finished alone rules it out.
  World endedRoom;
  endedRoom.withRoom(FloatingGroupJoinStatus::joined, true);
  EXPECT_EQ(endedRoom.derive().kind, Kind::none);
}

// Three rules act together. Disabled preferences hide everything, hiding by the user is overridden
// by something that still awaits an answer, and a room stays hidden while its own conversation is
// selected.
TEST(FloatingCallDerivationTest, VisibilityFollowsPreferencesLifecycleAndSelection) {
  struct Case {
    const char* name;
    bool enabled;
    bool hiddenByUser;
    int source;  // 0 active call, 1 ringing call, 2 message, 3 joined room, 4 invited room
    bool groupSelected;
    bool visible;
  };
  // For example, a ringing call with hiddenByUser set is visible while enabled is true, and not
  // visible once enabled is false. An invitation behaves the same, but even it gives way when its
  // conversation is open.
  const std::vector<Case> cases = {
      {"active call", true, false, 0, false, true},
      {"active call hidden by user", true, true, 0, false, false},
      {"ringing call hidden by user still shows", true, true, 1, false, true},
      {"message", true, false, 2, false, true},
      {"message hidden by user", true, true, 2, false, false},
      {"invitation hidden by user still shows", true, true, 4, false, true},
      {"room whose conversation is open", true, false, 3, true, false},
      {"invitation whose conversation is open", true, false, 4, true, false},
      {"disabled active call", false, false, 0, false, false},
      {"disabled ringing call", false, true, 1, false, false},
      {"disabled message", false, false, 2, false, false},
      {"disabled invitation", false, false, 4, false, false},
  };
  for (const Case& c : cases) {
    World w;
    w.preferences = {.enabled = c.enabled, .hiddenByUser = c.hiddenByUser};
    if (c.source == 0) w.withCall(CallStatus::connected);
    if (c.source == 1) w.withCall(CallStatus::incomingRinging);
    if (c.source == 2) w.withMessage();
    if (c.source == 3) w.withRoom(FloatingGroupJoinStatus::joined);
    if (c.source == 4) w.withRoom(FloatingGroupJoinStatus::invited);
    // The selection is only an id. The conversation stored under it carries groupId g1, which is
    // the group of the room built by withRoom.
    if (c.groupSelected) {
      w.chat.conversations.insert_or_assign(
          "group:g1",
          ChatConversation{.id = "group:g1", .type = ChatConversationType::group, .groupId = "g1"});
      w.chat.selectedConversationId = "group:g1";
    }
    const DesktopFloatingCallState s = w.derive();
    EXPECT_EQ(s.visible, c.visible) << c.name;
    // Hiding touches the visible flag alone. The kind is still derived, so a hidden window can be
    // told from one with nothing to show.
    EXPECT_NE(s.kind, Kind::none) << c.name << ": derived as usual";
    EXPECT_EQ(s.preferences, w.preferences) << c.name;
  }
}

// The status picks the line while ringing. Once connected, sharing decides: own sharing first,
// then the peer's, then plain voice.
TEST(FloatingCallDerivationTest, DirectSubtitlesInBothLanguages) {
  struct Case {
    CallStatus status;
    bool local;
    bool remote;
    std::optional<std::string> error;
    const char* english;
    const char* chinese;
  };
  // The third row has both sides sharing and expects the own line. The peer's alias goes into the
  // text in both languages.
  const std::vector<Case> cases = {
      {CallStatus::outgoingRinging, false, false, {}, "Calling", "正在呼叫"},
      {CallStatus::incomingRinging, false, false, {}, "Incoming call", "来电中"},
      {CallStatus::connected, true, true, {}, "You are sharing your screen", "你正在共享屏幕"},
      {CallStatus::connected, false, true, {}, "Pear is sharing", "Pear 正在共享"},
      {CallStatus::connected, false, false, {}, "Voice active", "语音中"},
  };
  for (const Case& c : cases) {
    for (const bool english : {true, false}) {
      World w;
      w.english = english;
      w.withCall(c.status);
      w.call.activeSession->localScreenSharing = c.local;
      w.call.activeSession->remoteScreenSharing = c.remote;
      EXPECT_EQ(w.derive().subtitle, english ? c.english : c.chinese) << c.english;
    }
  }
}

// Derives twice from one World, first ringing and then connected, to show which fields follow the
// session and which follow the lifecycle.
TEST(FloatingCallDerivationTest, DirectStateCarriesTheSessionAndItsPermissions) {
  World w;
  w.withCall(CallStatus::incomingRinging);
  w.call.activeSession->remoteScreenSharing = true;
  w.call.activeSession->localAudioMuted = true;
  DesktopFloatingCallState s = w.derive();
  EXPECT_EQ(s.lifecycle, Lifecycle::incoming);
  EXPECT_EQ(s.sessionId, "s1");
  EXPECT_EQ(s.title, "Pear");
  EXPECT_TRUE(s.muted);
  EXPECT_EQ(s.screenShareOwnerAlias, "Pear");
  // A ringing call can already be muted and ended as well as accepted or declined. In a group
  // invitation, muting and leaving are not yet allowed.
  EXPECT_TRUE(s.canAccept && s.canDecline && s.canToggleMute && s.canEndOrLeave);
  // The ids are optional, so the || asks whether a value is present at all, not what it holds.
  EXPECT_FALSE(s.roomId || s.groupId || s.isGroupCoordinator);
  ASSERT_TRUE(s.openTarget);
  // No conversation with the peer yet: the peer fields still let Open create one.
  EXPECT_EQ(*s.openTarget,
            (DesktopFloatingCallOpenTarget{
                .peerFingerprint = "peer-fp", .peerAlias = "Pear", .peerIp = "10.0.0.2"}));

  // This is a fresh session, so the peer's sharing and the mute from the first half are gone. The
  // owner alias below can come only from the local flag.
  w.withCall(CallStatus::connected);
  w.call.activeSession->localScreenSharing = true;
  s = w.derive();
  EXPECT_EQ(s.lifecycle, Lifecycle::active);
  // The own side has no alias in the session and is shown by a word in the chosen language, which
  // is English by default in a World.
  EXPECT_EQ(s.screenShareOwnerAlias, "You");
  EXPECT_FALSE(s.canAccept || s.canDecline);
  EXPECT_TRUE(s.canToggleMute && s.canEndOrLeave && s.canOpen && s.canHide);
}

// A matching address decides only when no fingerprint matches, so a peer is still found after its
// address has changed.
TEST(FloatingCallDerivationTest, ConversationIsFoundByFingerprintBeforeIp) {
  struct Case {
    const char* name;
    std::vector<ChatConversation> conversations;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"an earlier IP match loses to a fingerprint match",
       {direct("ip:10.0.0.2", "", "10.0.0.2"), direct("fp:peer", "peer-fp", "10.0.0.9")},
       "fp:peer"},
      {"IP is the fallback", {direct("fp:other", "other-fp", "10.0.0.2")}, "fp:other"},
      {"groups never match",
       {ChatConversation{.id = "group:g",
                         .type = ChatConversationType::group,
                         .peerFingerprint = "peer-fp",
                         .peerIp = "10.0.0.2"}},
       std::nullopt},
      {"nothing matches", {direct("fp:x", "x", "10.0.0.7")}, std::nullopt},
  };
  for (const Case& c : cases) {
    World w;
    w.withCall(CallStatus::connected);
    for (const auto& conversation : c.conversations)
      w.chat.conversations.insert_or_assign(conversation.id, conversation);
    // A call has an open target even when no conversation matches. Only the conversation id inside
    // it is then absent, so the dereference holds for each row.
    EXPECT_EQ(w.derive().openTarget->conversationId, c.expected) << c.name;
  }
  // Calls the lookup directly with blank keys. A plain comparison would pair them with the blank
  // fields of this conversation and open the wrong chat.
  ChatState chat;
  chat.conversations.insert_or_assign("fp:empty", direct("fp:empty", "", ""));
  EXPECT_EQ(findDirectConversationId(chat, "", std::string()), std::nullopt)
      << "empty keys never match empty fields";
}

// Own sharing outranks another's, and sharing of either kind outranks the invitation line. Without
// sharing, the own join status chooses the text.
TEST(FloatingCallDerivationTest, GroupStateAndSubtitles) {
  struct Case {
    const char* name;
    FloatingGroupJoinStatus own;
    bool localSharing;
    std::optional<std::string> owner;
    const char* english;
    const char* chinese;
  };
  // The sharer is known by fingerprint and looked up among the participants: coord-fp becomes
  // Coordinator, while stranger is not in the room and is shown as it stands.
  const std::vector<Case> cases = {
      {"own sharing first", FloatingGroupJoinStatus::invited, true, "coord-fp",
       "You are sharing your screen", "你正在共享屏幕"},
      {"another shares", FloatingGroupJoinStatus::invited, false, "coord-fp",
       "Coordinator is sharing", "Coordinator 正在共享"},
      {"unknown owner shows its fingerprint", FloatingGroupJoinStatus::joined, false, "stranger",
       "stranger is sharing", "stranger 正在共享"},
      {"invited",
       FloatingGroupJoinStatus::invited,
       false,
       {},
       "Incoming group call",
       "收到群通话邀请"},
      {"joined", FloatingGroupJoinStatus::joined, false, {}, "Voice active", "语音中"},
  };
  for (const Case& c : cases) {
    for (const bool english : {true, false}) {
      World w;
      w.english = english;
      w.withRoom(c.own);
      w.groupCalls.rooms[0].localScreenSharing = c.localSharing;
      w.groupCalls.rooms[0].screenShareOwnerFingerprint = c.owner;
      EXPECT_EQ(w.derive().subtitle, english ? c.english : c.chinese) << c.name;
    }
  }

  // The room and the stored group bear different names on purpose, which shows where each is used:
  // the title takes the room's name, the open target the stored one.
  World w;
  w.withRoom(FloatingGroupJoinStatus::invited);
  w.groups["g1"] = Group{.id = "g1", .name = "Stored name"};
  DesktopFloatingCallState s = w.derive();
  EXPECT_EQ(s.lifecycle, Lifecycle::incoming);
  EXPECT_EQ(s.roomId, "r1");
  EXPECT_EQ(s.groupId, "g1");
  EXPECT_EQ(s.title, "Room name");
  EXPECT_FALSE(s.sessionId);
  EXPECT_TRUE(s.canAccept && s.canDecline);
  // An invitation must be answered first. Muting and leaving become possible only in an active
  // room.
  EXPECT_FALSE(s.canToggleMute || s.canEndOrLeave || s.isGroupCoordinator);
  EXPECT_EQ(*s.openTarget, (DesktopFloatingCallOpenTarget{
                               .type = DesktopFloatingCallOpenTargetType::groupConversation,
                               .groupId = "g1",
                               .groupName = "Stored name"}));

  // Not among the participants: an active room that can be muted and left.
  w.groupCalls.rooms[0].participants.pop_back();
  // The user is now both coordinator and sharer. remoteScreenSharing must stay off, because the
  // sharer is compared with the own fingerprint and is not someone else.
  w.groupCalls.rooms[0].coordinatorFingerprint = kOwn;
  w.groupCalls.rooms[0].screenShareOwnerFingerprint = kOwn;
  // With no stored group to ask, the target's group name falls back to the name the room carries.
  w.groups.clear();
  s = w.derive();
  EXPECT_EQ(s.lifecycle, Lifecycle::active);
  EXPECT_TRUE(s.canToggleMute && s.canEndOrLeave && s.isGroupCoordinator);
  EXPECT_FALSE(s.canAccept || s.remoteScreenSharing);
  EXPECT_EQ(s.openTarget->groupName, "Room name");
}

// A connected call lies beneath the message. None of its session id, mute state or call buttons
// may show through.
TEST(FloatingCallDerivationTest, MessageStateOpensItsConversationDirectly) {
  World w;
  w.withMessage().withCall(CallStatus::connected);
  const DesktopFloatingCallState s = w.derive();
  EXPECT_EQ(s.lifecycle, Lifecycle::active);
  EXPECT_EQ(s.title, "Team");
  EXPECT_EQ(s.subtitle, "hi");
  EXPECT_FALSE(s.sessionId || s.muted || s.canAccept || s.canToggleMute || s.canEndOrLeave);
  EXPECT_TRUE(s.canOpen && s.canHide);
  // The fingerprint is present but empty, which differs from the absent IP and group fields. The
  // type stays at its direct default even though the id names a group conversation.
  EXPECT_EQ(*s.openTarget,
            (DesktopFloatingCallOpenTarget{
                .conversationId = "group:g1", .peerFingerprint = "", .peerAlias = "Team"}));
}

// The text is compared exactly, so key order is part of the format. Absent values are written as
// null rather than left out, and offsets are written as floating-point numbers.
TEST(FloatingCallJsonTest, EncodesEveryKeyInOrderAndRoundTrips) {
  const DesktopFloatingCallState hidden = DesktopFloatingCallState::hidden();
  EXPECT_EQ(hidden.toJson().dump(),
            R"({"preferences":{"enabled":true,"hiddenByUser":false,"offsetX":0.0,"offsetY":0.0},)"
            R"("visible":false,"kind":"none","lifecycle":"idle","sessionId":null,"roomId":null,)"
            R"("groupId":null,"title":"","subtitle":"","muted":false,"localScreenSharing":false,)"
            R"("remoteScreenSharing":false,"screenShareOwnerAlias":null,)"
            R"("isGroupCoordinator":false,"canAccept":false,"canDecline":false,)"
            R"("canToggleMute":false,"canEndOrLeave":false,"canOpen":false,"canHide":false,)"
            R"("openTarget":null})");
  World w;
  w.preferences = {.enabled = false, .hiddenByUser = true, .offset = {12.5, -3}};
  w.withRoom(FloatingGroupJoinStatus::joined);
  w.groupCalls.rooms[0].screenShareOwnerFingerprint = "coord-fp";
  // The four states cover the kinds none, group, direct and message, with and without an open
  // target. They pass through text, so number formatting is tested too.
  for (const DesktopFloatingCallState& s :
       {hidden, w.derive(), World().withCall(CallStatus::incomingRinging).derive(),
        World().withMessage().derive()}) {
    EXPECT_EQ(DesktopFloatingCallState::fromJson(Json::parse(s.toJson().dump())), s);
  }
  EXPECT_EQ(World().withMessage().derive().toJson()["openTarget"].dump(),
            R"({"type":"directConversation","conversationId":"group:g1","peerFingerprint":"",)"
            R"("peerAlias":"Team","peerIp":null,"groupId":null,"groupName":null})");
}

// Decoding forgives unknown names, missing keys and nulls by using defaults, but a value of the
// wrong JSON type throws.
TEST(FloatingCallJsonTest, DecodingFallsBackAndRejectsWrongTypes) {
  struct Case {
    const char* json;
    std::function<bool(const DesktopFloatingCallState&)> holds;
  };
  // Fields are read independently of each other: a kind of group without a lifecycle leaves the
  // lifecycle idle, and nothing is derived from the kind.
  const std::vector<Case> cases = {
      {R"({"kind":"video"})", [](auto& s) { return s.kind == Kind::none; }},
      {R"({"kind":"group"})", [](auto& s) { return s.lifecycle == Lifecycle::idle; }},
      {R"({"lifecycle":"terminal"})", [](auto& s) { return s.lifecycle == Lifecycle::terminal; }},
      {R"({"openTarget":{"type":"room"}})",
       [](auto& s) {
         // An unknown target type does not discard the target. It stays present and takes the
         // direct type.
         return s.openTarget &&
                s.openTarget->type == DesktopFloatingCallOpenTargetType::directConversation;
       }},
      {R"({"openTarget":"x"})", [](auto& s) { return !s.openTarget; }},
      {R"({})", [](auto& s) { return s.preferences == DesktopFloatingCallPreferencesState{}; }},
      {R"({"preferences":[]})",
       [](auto& s) { return s.preferences == DesktopFloatingCallPreferencesState{}; }},
      {R"({"preferences":{"offsetX":7,"offsetY":2.5}})",
       [](auto& s) {
         // A whole number is accepted where a fraction is expected, so 7 is read as 7.0.
         return s.preferences.offset == FloatingCallOffset{7, 2.5};
       }},
      {R"({"title":null,"visible":null})", [](auto& s) { return s.title.empty() && !s.visible; }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.holds(DesktopFloatingCallState::fromJson(Json::parse(c.json)))) << c.json;
  // The leniency towards openTarget and preferences ends at their outer shape. A string in place
  // of the target is dropped, but a numeric groupId inside a target object throws, as does an
  // array at the root.
  for (const char* bad :
       {R"({"visible":"yes"})", R"({"title":3})", R"({"kind":1})",
        R"({"preferences":{"enabled":"no"}})", R"({"preferences":{"offsetX":"1"}})",
        R"({"openTarget":{"groupId":2}})", R"([])"}) {
    EXPECT_THROW(DesktopFloatingCallState::fromJson(Json::parse(bad)), platform::json::MappingError)
        << bad;
  }
}

// Button positions carry meaning in a call: open, mute and end, in that order. The checks by index
// depend on it.
TEST(FloatingCallCardTest, LinesIconsAndButtonsPerState) {
  // With nothing going on, the card still draws the full row of call buttons, all of them
  // disabled, instead of an empty card.
  const DesktopFloatingCallState waiting = DesktopFloatingCallState::hidden();
  FloatingCardLook look = floatingCardLook(waiting);
  EXPECT_EQ(look.icon, FloatingCardIcon::phone);
  EXPECT_EQ(look.title, "Zentrove Call");
  EXPECT_EQ(look.secondLine, "Speaking: -");
  ASSERT_EQ(look.buttons.size(), 3u);
  EXPECT_EQ(look.buttons[0].method, p::kOpen);
  EXPECT_EQ(look.buttons[1].tooltip, "Mute");
  EXPECT_EQ(look.buttons[2].method, p::kEndOrLeaveAndOpen);
  for (const auto& button : look.buttons) EXPECT_FALSE(button.enabled);

  World message;
  // An empty title is replaced by the card's own heading, while the body still fills the second
  // line.
  message.withMessage().message.title = "";
  look = floatingCardLook(message.derive());
  EXPECT_EQ(look.icon, FloatingCardIcon::message);
  EXPECT_EQ(look.title, "Zentrove Call");
  EXPECT_EQ(look.secondLine, "hi");
  EXPECT_EQ(look.buttons,
            (std::vector<FloatingCardButton>{{"Open", FloatingButtonIcon::expand, true, p::kOpen},
                                             {"Hide", FloatingButtonIcon::close, true, p::kHide}}));

  World ringing;
  // Ringing and sharing at once shows that the icon and the second line have separate priorities:
  // the icon stays ringing while the line speaks of the shared screen.
  ringing.withCall(CallStatus::incomingRinging).call.activeSession->remoteScreenSharing = true;
  look = floatingCardLook(ringing.derive());
  EXPECT_EQ(look.icon, FloatingCardIcon::ringing);
  EXPECT_EQ(look.secondLine, "Pear screen share") << "sharing outranks the incoming line";
  // The derived state also allows muting here, yet the card offers only the answer buttons and
  // Hide. Equality covers tooltip, icon, enabled flag, method and order.
  EXPECT_EQ(look.buttons, (std::vector<FloatingCardButton>{
                              {"Accept", FloatingButtonIcon::phone, true, p::kAccept},
                              {"Decline", FloatingButtonIcon::hangUp, true, p::kDecline},
                              {"Hide", FloatingButtonIcon::close, true, p::kHide}}));

  World muted;
  muted.withCall(CallStatus::connected).call.activeSession->localAudioMuted = true;
  look = floatingCardLook(muted.derive());
  EXPECT_EQ(look.secondLine, "Speaking: - | Muted");
  EXPECT_EQ(look.buttons[1], (FloatingCardButton{"Unmute", FloatingButtonIcon::microphoneOff, true,
                                                 p::kToggleMute}));
  EXPECT_EQ(look.buttons[2].tooltip, "Hang up");

  // From here a copy is edited by hand and not derived again, so the sharing flags and the owner
  // alias can be set independently of each other.
  DesktopFloatingCallState sharing = muted.derive();
  sharing.localScreenSharing = true;
  EXPECT_EQ(floatingCardLook(sharing).icon, FloatingCardIcon::screenShare);
  EXPECT_EQ(floatingCardLook(sharing).secondLine, "You are sharing your screen");
  sharing.localScreenSharing = false;
  // Without an alias there is nobody to name, so the card uses a general line for remote sharing.
  sharing.screenShareOwnerAlias.reset();
  sharing.remoteScreenSharing = true;
  EXPECT_EQ(floatingCardLook(sharing).secondLine, "Viewing shared screen");

  // On a simplified-Chinese device the card's own lines are Chinese and its general words come
  // from the device's table.
  const FloatingCardTexts chinese{
      .open = "打开", .hide = "隐藏", .accept = "接受", .decline = "拒绝", .chinese = true};
  // The language comes from the texts argument. The state itself was derived in English, and its
  // mute and hang-up tooltips still turn Chinese.
  look = floatingCardLook(muted.derive(), chinese);
  EXPECT_EQ(look.secondLine, "讲话中：-｜已静音");
  EXPECT_EQ(look.buttons[0].tooltip, "打开");
  EXPECT_EQ(look.buttons[1].tooltip, "取消静音");
  EXPECT_EQ(look.buttons[2].tooltip, "挂断");
  EXPECT_EQ(floatingCardLook(waiting, chinese).title, "臻途通话");
  EXPECT_EQ(floatingCardLook(ringing.derive(), chinese).buttons[0].tooltip, "接受");

  // A direct state that is neither incoming nor active: the mute button is off.
  for (const Lifecycle lifecycle : {Lifecycle::idle, Lifecycle::terminal}) {
    // Only the lifecycle changes and canToggleMute remains true, so the card must look at both
    // before enabling the button.
    DesktopFloatingCallState odd = muted.derive();
    odd.lifecycle = lifecycle;
    EXPECT_FALSE(floatingCardLook(odd).buttons[1].enabled);
  }

  World room;
  room.withRoom(FloatingGroupJoinStatus::joined);
  // The third button's wording depends on the role: Hang up in a direct call, Leave for a
  // participant, End for everyone for the coordinator.
  EXPECT_EQ(floatingCardLook(room.derive()).buttons[2].tooltip, "Leave");
  room.groupCalls.rooms[0].coordinatorFingerprint = kOwn;
  EXPECT_EQ(floatingCardLook(room.derive()).buttons[2].tooltip, "End for everyone");
}

}  // namespace
}  // namespace zt::app
