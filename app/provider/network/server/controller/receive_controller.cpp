/*
 * Answers the routes by which a peer describes itself, offers files, uploads them and cancels. An
 * offer becomes a session in the shared server state with a token per file; an upload must name
 * session, file and token, is saved to disk and marks its file, and the upload that leaves no file
 * open ends the session. Session changes replace the state with a changed copy, so a pointer into
 * it must be fetched again after a change or a co_await. A timer coroutine expires sessions
 * without activity and forgets ended and cancelled ones after a grace period.
 */
#include "app/provider/network/server/controller/receive_controller.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "app/provider/network/receive/file_saver.h"
#include "app/provider/network/server/request_ext.h"
#include "common/model/api_route.h"
#include "common/model/dto/info_dto.h"
#include "common/model/dto/prepare_upload_request_dto.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/peer_limits.h"
#include "common/model/protocol_version.h"
#include "common/util/folder_root.h"
#include "common/util/logger.h"
#include "platform/async/blocking_pool.h"
#include "platform/crypto/uuid.h"
#include "platform/http/http_error.h"
#include "platform/http/peer_certificate.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;
using common::FileStatus;
using common::SessionStatus;

namespace {

const common::Logger kLog("Zentrove.Receive");
constexpr std::string_view kMalformed = "Request body malformed";
constexpr std::string_view kInvalidState = "Server is in invalid state";
constexpr std::string_view kTextNotStored =
    "Could not save file. Check receiving device for more information.";
constexpr std::string_view kIdentityMismatch = "Fingerprint does not match the client certificate";
// A self-description; its texts are capped far below this.
constexpr std::size_t kMaxRegisterBodyBytes = 64 * 1024;

// Wall-clock milliseconds since the epoch, for the timestamps in sessions and history entries; the
// idle and grace limits are measured with _options.clock instead.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Over HTTPS a claimed fingerprint must be the one of the certificate the caller presented;
// otherwise anyone on the network could speak as any known device.
bool identityMatches(const http::HttpRequest& request, bool https,
                     const std::optional<std::string>& claimed) {
  // Plain HTTP and an absent or empty claim pass, as there is nothing to compare. Over HTTPS a
  // claim made without a client certificate fails.
  if (!https || !claimed || claimed->empty()) return true;
  const auto& certificate = request.peerCertificate();
  return certificate && http::sameFingerprint(certificate->fingerprint, *claimed);
}

// A text made of spaces, tabs and line breaks alone counts as blank, because the search then finds
// no other character and gives npos.
bool isBlank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// None without a context or with a blank id or name; std::invalid_argument for members of the
// wrong kind.
std::optional<GroupTransferContext> groupContextOf(const std::optional<json::JsonObject>& context) {
  if (!context) return std::nullopt;
  const json::Json& value = context->value;
  // An absent key and a JSON null both read as none. Another kind of value throws, which the offer
  // handler turns into a 400 for the whole request.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("group context ") + key);
    return it->get<std::string>();
  };
  GroupTransferContext group;
  const auto id = text("groupId");
  const auto name = text("groupName");
  group.ownerFingerprint = text("ownerFingerprint");
  // The caps are checked before the blank test further down, so they hold even for a context that
  // is then ignored for its blank id or name.
  common::checkPeerText("groupId", id, common::kMaxGroupTextBytes);
  common::checkPeerText("groupName", name, common::kMaxGroupTextBytes);
  common::checkPeerText("ownerFingerprint", group.ownerFingerprint, common::kMaxFingerprintBytes);
  if (group.ownerFingerprint) {
    group.ownerFingerprint = common::normalizeFingerprint(std::move(*group.ownerFingerprint));
  }
  // An absent or null count leaves the record's default; a value that is not an integer makes the
  // whole offer malformed.
  if (const auto it = value.find("memberCount"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::invalid_argument("group context memberCount");
    group.memberCount = it->get<std::int64_t>();
  }
  if (isBlank(id) || isBlank(name)) return std::nullopt;
  group.groupId = *id;
  group.groupName = *name;
  return group;
}

// The result refers into the record, so the file must outlive its use. A desired name, once set,
// wins over the offered one.
const std::string& nameOf(const ReceivingFile& file) {
  return file.desiredName ? *file.desiredName : file.file.fileName;
}

// Counts bytes, not characters: a letter that takes two bytes in UTF-8, such as é, adds 2 to the
// size of a text's history entry.
std::size_t utf8Length(const std::string& text) {
  return text.size();
}

// Replaces one file of the session; the other entries stay shared with the old record.
template <class F>
void changeFile(ReceiveSessionState& session, const std::string& fileId, F&& change) {
  // An unknown id changes nothing instead of adding an entry. The record is copied, changed and
  // put back, so a copy of the map taken earlier still shows the old one.
  const auto it = session.files.find(fileId);
  if (it == session.files.end()) return;
  ReceivingFile file = it->second;
  change(file);
  session.files.insert_or_assign(fileId, std::move(file));
}

// Applies the peer caps to an offer: its sender, file count and files; bidirectional controls
// in the offered names are replaced. Throws common::PeerInputError.
void acceptOffer(common::PrepareUploadRequestDto& dto) {
  // The count is tested before the files are walked, so an offer over the limit costs no work per
  // file; one exactly at the limit passes. The true in the error marks it as too large, which
  // becomes a 413 instead of a 400.
  common::acceptPeerDescription(dto.info);
  if (dto.files.size() > common::kMaxOfferedFiles) {
    throw common::PeerInputError(
        "Too many files: at most " + std::to_string(common::kMaxOfferedFiles) + " per request",
        true);
  }
  for (auto& [id, file] : dto.files) common::acceptFileOffer(file);
}

// The text of the answer's record (common::PrepareUploadResponseDto), written file by file: the
// record and its tree for thousands of files stood beside the session.
std::string answerText(const std::string& sessionId, const ReceivingFiles& files) {
  // Ids and tokens go through the JSON writer, which quotes and escapes them; the punctuation is
  // written by hand. For session s with files a and b, of which only b has a token t, the result
  // is {"sessionId":"s","files":{"b":"t"}}.
  std::string text = R"({"sessionId":)" + json::toJsonText(json::Json(sessionId)) + R"(,"files":{)";
  bool first = true;
  for (const auto& [id, file] : files) {
    if (!file.token) continue;
    // exchange gives back the old value, true just for the first file written, so a comma precedes
    // each later one and a skipped file leaves none behind.
    if (!std::exchange(first, false)) text += ',';
    text += json::toJsonText(json::Json(id));
    text += ':';
    text += json::toJsonText(json::Json(*file.token));
  }
  text += "}}";
  return text;
}

}  // namespace

std::string statusText(SessionStatus status) {
  return "SessionStatus." + std::string(json::enumName(status));
}

std::optional<std::string> folderRootName(const std::vector<std::string>& names) {
  common::FolderRoot root;
  for (const auto& name : names) root.add(name);
  return std::move(root).result();
}

// Looks at accepted files alone, those with a token, and under the names they are saved by, so a
// declined file outside the folder has no say in the root.
std::optional<std::string> folderRootName(const ReceivingFiles& files) {
  common::FolderRoot root;
  for (const auto& [id, file] : files) {
    if (file.token) root.add(nameOf(file));
  }
  return std::move(root).result();
}

// Without a pool in the options the controller makes its own. _options keeps the null in that
// case, so the disk writers must be reached through _writers.
ReceiveController::ReceiveController(asio::any_io_executor executor, ServerUtils utils,
                                     ServerDelegate& delegate, ProgressNotifier& progress,
                                     ReceiveOptions options)
    : _executor(std::move(executor)),
      _writers(options.writers ? options.writers : std::make_shared<platform::BlockingPool>()),
      _utils(std::move(utils)),
      _delegate(delegate),
      _progress(progress),
      _options(options) {}

// The posted close and the idle watch hold weak pointers to _alive and test them before they touch
// the controller, since both may run after it is gone.
ReceiveController::~ReceiveController() {
  *_alive = false;
}

// The handlers hold their own copy of values, so a later change at the caller does not reach
// installed routes. What may change while the server runs, such as the alias or the avatar, is
// read from the state at each request.
void ReceiveController::installRoutes(const ReceiveRouteValues& values,
                                      SimpleServerRouteBuilder& routes) {
  using common::ApiRoute;
  routes.addRoute(ApiRoute::info,
                  [this, values](Request& q, Response& r) { return infoHandler(q, r, values); });
  routes.addRoute(ApiRoute::register_, [this, values](Request& q, Response& r) {
    return registerHandler(q, r, values);
  });
  routes.addRoute(ApiRoute::prepareUpload, [this, values](Request& q, Response& r) {
    return prepareUploadHandler(q, r, values);
  });
  routes.addRoute(ApiRoute::upload,
                  [this](Request& q, Response& r) { return uploadHandler(q, r); });
  routes.addRoute(ApiRoute::cancel,
                  [this](Request& q, Response& r) { return cancelHandler(q, r); });
  routes.addRoute(ApiRoute::show,
                  [this, values](Request& q, Response& r) { return showHandler(q, r, values); });
}

// A running watch sees the raised generation at its next tick and ends. Clearing _watching lets a
// new watch start before that tick, and without the generation the two would then run side by
// side. The sessions themselves belong to the server state and are left as they are.
void ReceiveController::stop() {
  ++_watchGeneration;
  _watching = false;
  _lastActivity.clear();
  _endedAt.clear();
  _cancelled.clear();
  _cancelledOrder.clear();
}

// Works without a server state too: the alias then comes from the route values and download is
// false. Otherwise download is true while a web send state exists.
json::Json ReceiveController::selfDescription(const ReceiveRouteValues& values) const {
  const ServerState* state = _utils.getStateOrNull();
  common::InfoDto info{
      .alias = state ? state->alias : values.alias,
      .version = std::string(common::kProtocolVersion),
      .deviceModel = values.deviceModel,
      .deviceType = values.deviceType,
      .fingerprint = values.fingerprint,
      .download = state && state->webSendState.has_value(),
  };
  json::Json map = json::toJson(info);
  // The hash is no member of InfoDto, so it is added to the finished map; without an avatar the
  // key is absent, not null.
  if (state && state->avatarHash) map["avatarHash"] = *state->avatarHash;
  return map;
}

asio::awaitable<void> ReceiveController::infoHandler(Request& request, Response& response,
                                                     ReceiveRouteValues values) {
  // A caller that names this device's own fingerprint is the device finding itself. A request
  // without the parameter compares as unequal and gets the description.
  if (request.queryParameter("fingerprint") == values.fingerprint) {
    co_await respondMessage(response, 412, "Self-discovered");
    co_return;
  }
  json::Json map = selfDescription(values);
  const ServerState* state = _utils.getStateOrNull();
  // The image itself goes out for includeAvatar=1 alone; other answers carry just its hash.
  if (request.queryParameter("includeAvatar") == "1" && state && state->avatarBase64) {
    map["avatarBase64"] = *state->avatarBase64;
  }
  co_await respondJson(response, 200, std::move(map));
}

asio::awaitable<void> ReceiveController::registerHandler(Request& request, Response& response,
                                                         ReceiveRouteValues values) {
  std::string body;
  // C++ allows no co_await inside a catch block, so a refusal is stored there and answered after
  // it. The other handlers follow the same pattern.
  std::optional<common::PeerInputError> refusal;
  try {
    body = co_await readAsString(request, kMaxRegisterBodyBytes);
  } catch (const http::BodyTooLargeError&) {
    refusal.emplace("Request body exceeds " + std::to_string(kMaxRegisterBodyBytes) + " bytes",
                    true);
  }
  std::optional<common::RegisterDto> dto;
  std::optional<std::string> avatarHash;
  if (!refusal) {
    try {
      const json::Json parsed = json::parseJson(body);
      if (!parsed.is_object()) throw json::MappingError("not an object");
      dto = json::fromJson<common::RegisterDto>(parsed);
      if (const auto it = parsed.find("avatarHash"); it != parsed.end() && !it->is_null()) {
        if (!it->is_string()) throw json::MappingError("avatarHash");
        avatarHash = it->get<std::string>();
      }
      common::acceptPeerDescription(*dto);
      common::checkPeerText("avatarHash", avatarHash, common::kMaxAvatarHashBytes);
    } catch (const common::PeerInputError& e) {
      // dto may be filled by now, as the caps are checked after the mapping; the refusal is tested
      // first below, so the record is not used.
      refusal = e;
    } catch (const std::exception&) {
      // The reset matters when avatarHash is of the wrong kind: dto was filled just before, and
      // would otherwise pass as a valid registration.
      dto.reset();
    }
  }
  if (refusal) {
    kLog.warning("Register from " + ip(request) + " refused: " + refusal->what());
    co_await respondMessage(response, refusal->tooLarge() ? 413 : 400, refusal->what());
    co_return;
  }
  if (!dto) {
    co_await respondMessage(response, 400, kMalformed);
    co_return;
  }
  if (dto->fingerprint == values.fingerprint) {
    co_await respondMessage(response, 412, "Self-discovered");
    co_return;
  }
  if (!identityMatches(request, values.https, dto->fingerprint)) {
    kLog.warning("Register from " + ip(request) + " claims a fingerprint it cannot prove");
    co_await respondMessage(response, 403, kIdentityMismatch);
    co_return;
  }
  // The device is filed under the address of the request, not under one named in its body.
  const std::string address = ip(request);
  common::Device device =
      common::toDevice(*dto, address, values.port, values.https, common::HttpDiscovery{address})
          .withAvatarHash(avatarHash);
  co_await _delegate.registerDevice(std::move(device));
  _delegate.addDiscoveryLog("[DISCOVER/TCP] Received \"/register\" HTTP request: " + dto->alias +
                            " (" + address + ")");
  // Built after the co_await, so it shows the state at the time of the answer. One request thus
  // introduces both devices to each other.
  json::Json description = selfDescription(values);
  co_await respondJson(response, 200, std::move(description));
}

asio::awaitable<void> ReceiveController::showHandler(Request& request, Response& response,
                                                     ReceiveRouteValues values) {
  // The hand-over comes from a second instance on this machine only.
  const std::string address = ip(request);
  const bool loopback = address.starts_with("127.") || address == "::1";
  if (!loopback || request.queryParameter("token") != values.showToken) {
    co_await respondMessage(response, 403, "Invalid token");
    co_return;
  }
  try {
    // A failure to show the window is logged and no more, so the arguments of the second instance
    // are still loaded.
    _delegate.showFromTray();
  } catch (const std::exception& e) {
    kLog.severe("Failed to show from tray", e.what());
  }
  // The body is read before answering: it arrives on the same connection.
  std::string body;
  try {
    body = co_await readAsString(request);
  } catch (const std::exception&) {
    // A body that could not be read counts as empty: the window has been shown, the caller gets
    // its 200 and nothing is loaded.
    body.clear();
  }
  // Sent before the arguments are parsed, so the second instance does not wait for them to load
  // and does not hear of malformed ones.
  co_await respondJson(response, 200);
  if (body.empty()) co_return;
  std::vector<std::string> args;
  try {
    const json::Json parsed = json::parseJson(body);
    if (!parsed.is_object()) co_return;
    if (const auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
      if (!it->is_array()) co_return;
      for (const auto& arg : *it) {
        // One argument that is not a string drops the whole list, so a selection is not loaded in
        // part.
        if (!arg.is_string()) co_return;
        args.push_back(arg.get<std::string>());
      }
    }
  } catch (const std::exception&) {
    co_return;
  }
  // A body without args hands over an empty list. The send tab opens only when the delegate
  // reports true.
  if (co_await _delegate.loadSelectionFromArgs(std::move(args))) _delegate.showSendTab();
}

// Points into the current state and copies nothing; null without a server or without such a
// session. The next setState may leave it dangling, and during a co_await another request may
// cause one, so fetch it again after either.
const ReceiveSessionState* ReceiveController::liveSession(const std::string& id) const {
  const ServerState* state = _utils.getStateOrNull();
  if (!state) return nullptr;
  const auto it = state->sessions.find(id);
  return it == state->sessions.end() ? nullptr : &it->second;
}

// Returns a copy, which outlives later changes but does not show them. The fallback serves an
// absent or empty id alone: a named session that is gone gives none, not the active one.
std::optional<ReceiveSessionState> ReceiveController::sessionById(
    const std::optional<std::string>& id, bool fallbackToActive) const {
  const ServerState* state = _utils.getStateOrNull();
  if (!state) return std::nullopt;
  if (id && !id->empty()) {
    const auto it = state->sessions.find(*id);
    if (it == state->sessions.end()) return std::nullopt;
    return it->second;
  }
  if (fallbackToActive) return state->session;
  return std::nullopt;
}

namespace {
// next.session is a second copy of the active session. Call this after a change to sessions or
// activeSessionId, or the copy shows old data; an active id without an entry leaves it empty.
void refreshActive(ServerState& next) {
  next.session.reset();
  if (next.activeSessionId) {
    const auto it = next.sessions.find(*next.activeSessionId);
    if (it != next.sessions.end()) next.session = it->second;
  }
}
}  // namespace

// Adds the session or replaces the one with its id. With makeActive false the active session stays
// the same one, though its copy is rebuilt.
void ReceiveController::upsertSession(const ReceiveSessionState& session, bool makeActive) {
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    next.sessions.insert_or_assign(session.sessionId, session);
    if (makeActive) next.activeSessionId = session.sessionId;
    refreshActive(next);
    return next;
  });
}

void ReceiveController::updateSession(const std::string& id,
                                      const std::function<void(ReceiveSessionState&)>& change,
                                      bool makeActive) {
  const ServerState* state = _utils.getStateOrNull();
  // Tested before setState, so an unknown id does not cost a copy of the whole state.
  if (!state || !state->sessions.contains(id)) return;
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    auto it = next.sessions.find(id);
    if (it == next.sessions.end()) return next;
    // Runs on the copy that becomes the new state, so change must not keep the reference it gets.
    change(it->second);
    if (makeActive) next.activeSessionId = id;
    refreshActive(next);
    return next;
  });
}

// Counts the files of the address's waiting and sending sessions whole, received files included,
// so room comes back when a session ends and not file by file.
std::size_t ReceiveController::filesHeldFor(const std::string& address) const {
  const ServerState* state = _utils.getStateOrNull();
  if (!state) return 0;
  std::size_t held = 0;
  for (const auto& [id, session] : state->sessions) {
    const bool open =
        session.status == SessionStatus::waiting || session.status == SessionStatus::sending;
    if (open && session.sender.ip == address) held += session.files.size();
  }
  return held;
}

// Builds the part that the messages of a session share; the callers add name, size and file id.
// The two sender members are set for a group transfer alone, where the conversation is not the
// sender's own.
IncomingFileMessage ReceiveController::messageFor(const ReceiveSessionState& s) const {
  const bool group = s.groupId.has_value();
  IncomingFileMessage message{
      .alias = s.senderAlias,
      .peerFingerprint = s.sender.fingerprint,
      .peerIp = s.sender.ip,
      .transferSessionId = s.sessionId,
      .groupId = s.groupId,
      .groupName = s.groupName,
      .senderFingerprint = group ? std::optional(s.sender.fingerprint) : std::nullopt,
      .senderAlias = group ? std::optional(s.senderAlias) : std::nullopt,
  };
  // An empty address becomes none, so later readers have one form of absence to test.
  if (message.peerIp && message.peerIp->empty()) message.peerIp.reset();
  if (s.groupMemberCount) message.groupMemberCount = static_cast<int>(*s.groupMemberCount);
  return message;
}

asio::awaitable<void> ReceiveController::addToHistory(ReceivedHistoryEntry entry) {
  // The history only records what arrived: a failed write (a full settings folder) must not
  // turn a saved file or a delivered text into a failure.
  try {
    co_await _delegate.addHistoryEntry(std::move(entry));
  } catch (const std::exception& e) {
    kLog.warning("Could not record the receive history entry", e.what(),
                 common::currentStackTrace());
  }
}

asio::awaitable<void> ReceiveController::registerInChat(const ReceiveSessionState& session) {
  // These pointers lead into session and are used across a co_await, so the caller must keep its
  // copy alive until this coroutine ends.
  std::vector<const ReceivingFile*> accepted;
  for (const auto& [id, file] : session.files) {
    if (file.token) accepted.push_back(&file);
  }
  if (accepted.empty()) co_return;
  std::int64_t total = 0;
  for (const auto* file : accepted) total += file->file.size;
  const IncomingFileMessage base = messageFor(session);
  // An offer whose accepted files share a root folder becomes one message with that name and their
  // total size; without such a root each file gets a message.
  const std::optional<std::string> root =
      session.containsDirectories() ? folderRootName(session.files) : std::nullopt;
  if (root) {
    IncomingFileMessage folder = base;
    folder.fileName = *root;
    folder.fileSize = total;
    try {
      co_await _delegate.addIncomingFolderMessage(folder);
    } catch (const std::exception& e) {
      kLog.warning("Register incoming transfer message failed", e.what(),
                   common::currentStackTrace());
    }
    // Returns after a failed folder message too, so the offer does not fall back to a message per
    // file. Chat errors are logged here and the transfer goes on.
    co_return;
  }
  // One chat change for the whole offer: each message written on its own rewrote the whole
  // conversation and the archive, which took minutes for thousands of files.
  IncomingFileOffer offer{.shared = base};
  offer.files.reserve(accepted.size());
  // The file id and the session id in the shared part are the ones uploadHandler sends along with
  // the outcome, so it can be matched to this message.
  for (const auto* file : accepted) {
    offer.files.push_back(IncomingFileOffer::File{
        .fileName = nameOf(*file), .fileSize = file->file.size, .transferFileId = file->file.id});
  }
  try {
    co_await _delegate.addIncomingFileMessages(std::move(offer));
  } catch (const std::exception& e) {
    kLog.warning("Register incoming transfer message failed", e.what(),
                 common::currentStackTrace());
  }
}

// Reads the offer under its caps, checks identity, count and group, and then builds the session; a
// refusal up to that point leaves no session behind. A lone text is stored and its session closed
// at once. Other offers turn to sending, are registered in the chat and are answered with a token
// per file.
asio::awaitable<void> ReceiveController::prepareUploadHandler(Request& request, Response& response,
                                                              ReceiveRouteValues values) {
  std::optional<common::PrepareUploadRequestDto> dto;
  std::optional<GroupTransferContext> group;
  // Set when a cap refuses the offer: nothing of it is kept.
  std::optional<common::PeerInputError> refusal;
  try {
    const std::string body = co_await readAsString(request, common::kMaxPrepareUploadBodyBytes);
    // Each file is read into its record as it is parsed: the parsed map of a large offer would
    // stand beside the records at many times their size.
    json::LinkedMap<std::string, common::FileDto> files;
    dto = json::fromJsonTextStreaming<common::PrepareUploadRequestDto>(body, "files", files);
    dto->files = std::move(files);
    group = groupContextOf(dto->groupContext);
    // An offer without files skips the caps and gets its own message further down.
    if (!dto->files.empty()) acceptOffer(*dto);
  } catch (const http::BodyTooLargeError&) {
    refusal.emplace(
        "Request body exceeds " + std::to_string(common::kMaxPrepareUploadBodyBytes) + " bytes",
        true);
  } catch (const common::PeerInputError& e) {
    refusal = e;
  } catch (const std::exception&) {
    // Bad JSON, and a body that could not be read whole (past its deadline, cut off) alike.
    dto.reset();
  }
  if (refusal) {
    kLog.warning("Transfer offer from " + ip(request) + " refused: " + refusal->what());
    co_await respondMessage(response, refusal->tooLarge() ? 413 : 400, refusal->what());
    co_return;
  }
  if (!dto) {
    co_await respondMessage(response, 400, kMalformed);
    co_return;
  }
  if (dto->files.empty()) {
    co_await respondMessage(response, 400, "Request must contain at least one file");
    co_return;
  }
  if (!identityMatches(request, values.https, dto->info.fingerprint)) {
    kLog.warning("Transfer offer from " + ip(request) + " claims a fingerprint it cannot prove");
    co_await respondMessage(response, 403, kIdentityMismatch);
    co_return;
  }
  // One sender cannot pile up offers either: what its open sessions hold counts.
  if (filesHeldFor(ip(request)) + dto->files.size() > common::kMaxOfferedFiles) {
    // With a limit of 10 and 6 files held, an offer of 4 would be taken and one of 5 refused as a
    // whole.
    const std::string refused = "Too many files waiting from this device: at most " +
                                std::to_string(common::kMaxOfferedFiles);
    kLog.warning("Transfer offer from " + ip(request) + " refused: " + refused);
    co_await respondMessage(response, 413, refused);
    co_return;
  }
  const std::string destination = receiveDestination(values.destination);
  const std::string cacheDirectory = getCacheDirectory();
  const std::string sessionId = platform::crypto::generateUuidV4();
  kLog.info("Session Id: " + sessionId);
  kLog.info("Destination Directory: " + destination);

  std::optional<std::string> message;
  // A lone text brings its content in the preview and needs no upload. Without a preview it is
  // handled as an ordinary file, as are two texts offered together.
  if (dto->files.size() == 1 && dto->files.begin()->second.fileType == common::FileType::text) {
    message = dto->files.begin()->second.preview;
  }
  const std::string senderFingerprint = dto->info.fingerprint.value_or("");
  if (group) {
    // A group this device would not keep (over a cap) refuses the offer: nothing of it stays.
    std::optional<common::PeerInputError> groupRefusal;
    try {
      co_await _delegate.ensureGroupConversation(*group, senderFingerprint);
    } catch (const common::PeerInputError& e) {
      // A cap error refuses the offer; another failure is logged and the transfer goes on, even if
      // the group conversation could not be prepared.
      groupRefusal = e;
    } catch (const std::exception& e) {
      kLog.warning("Ensure group conversation for incoming group file failed", e.what(),
                   common::currentStackTrace());
    }
    if (groupRefusal) {
      kLog.warning("Transfer offer from " + ip(request) + " refused: " + groupRefusal->what());
      co_await respondMessage(response, 413, groupRefusal->what());
      co_return;
    }
  }

  const std::string address = ip(request);
  common::Device sender = common::toDevice(dto->info, address, values.port, values.https);
  std::string senderAlias = dto->info.alias;
  if (!senderFingerprint.empty()) {
    // Only the shown name depends on it: unreadable favourites must not refuse the transfer.
    try {
      // The alias stored with a favourite replaces the one the sender gave, in the session and in
      // the chat.
      if (auto favorite = _delegate.favoriteAlias(senderFingerprint)) senderAlias = *favorite;
    } catch (const std::exception& e) {
      kLog.warning("Could not read the favourites", e.what());
    }
  }

  // waiting keeps uploads out, since uploadHandler takes none in that status, while the sender can
  // already cancel.
  ReceiveSessionState session{
      .sessionId = sessionId,
      .status = SessionStatus::waiting,
      .sender = sender,
      .senderAlias = senderAlias,
      .destinationDirectory = destination,
      .cacheDirectory = cacheDirectory,
      .saveToGallery = false,
  };
  // A lone text is answered at once; any other offer takes every file under its offered name,
  // so its files go in accepted: rebuilding thousands of them stood beside the first build.
  const bool accepting = !message;
  platform::crypto::UuidSource tokens;
  for (auto& [id, file] : dto->files) {
    // Keyed by the offer's own id, in offer order.
    std::string key = file.id;
    // The key is copied out first because this move takes file.id with it. If two files carry the
    // same id, the later one replaces the earlier.
    ReceivingFile receiving{.file = std::move(file)};
    if (accepting) receiving.token = tokens.next();
    session.files.insert_or_assign(std::move(key), std::move(receiving));
  }
  dto->files = {};
  if (group) {
    session.groupId = group->groupId;
    session.groupName = group->groupName;
    session.groupMemberCount = group->memberCount;
    session.groupOwnerFingerprint = group->ownerFingerprint;
  }
  // Not made active yet: that comes with the change to sending, so a lone text does not displace
  // the session that is active now.
  upsertSession(session, false);

  bool textLost = false;
  if (message) {
    const auto current = sessionById(sessionId, false);
    ReceivedHistoryEntry entry{
        .id = platform::crypto::generateUuidV4(),
        .fileName = *message,
        .fileSize = static_cast<std::int64_t>(utf8Length(*message)),
        .fileType = common::FileType::text,
        .savedToGallery = false,
        .isMessage = true,
        .senderAlias = current ? current->senderAlias : dto->info.alias,
        .timestampMillis = nowMillis(),
    };
    co_await addToHistory(std::move(entry));
    // Other requests may have run during the history write, a cancel among them; the text of a
    // session gone by now stays out of the chat.
    if (sessionById(sessionId, false)) {
      try {
        co_await _delegate.addIncomingTextMessage(senderAlias, *message, senderFingerprint,
                                                  address);
      } catch (const std::exception& e) {
        kLog.warning("Sync incoming text message to chat failed", e.what(),
                     common::currentStackTrace());
        textLost = true;
      }
    }
  }

  // The session as first built holds every file: a large offer's peak of memory follows, so
  // it goes first.
  session = ReceiveSessionState{};
  // A lone text's session may have been closed during the writes above, and then there is nothing
  // left to answer for.
  if (!sessionById(sessionId, false)) {
    co_await respondMessage(response, 500, kInvalidState);
    co_return;
  }
  if (!accepting) {
    // No upload will come to end this session, so it is closed here, before the answer. 204 tells
    // the sender that there is nothing to upload.
    closeSession(sessionId);
    // A text the chat could not store (say, a conversation at its size cap) is not delivered:
    // the sender must not show it as sent.
    if (textLost) {
      co_await respondMessage(response, 500, kTextNotStored);
    } else {
      co_await respondJson(response, 204);
    }
    co_return;
  }
  updateSession(
      sessionId,
      [](ReceiveSessionState& next) {
        // From here on uploadHandler lets this session's files in. Without its response channel, a
        // late accept or decline finds nothing to answer.
        next.status = SessionStatus::sending;
        next.responseHandler.reset();
      },
      true);

  // A copy, because the chat registration below suspends and the session may be closed meanwhile.
  // The answer is built from it and goes out even then; the uploads that follow get a 409.
  const auto accepted = sessionById(sessionId, false);
  if (!accepted) {
    co_await respondMessage(response, 500, kInvalidState);
    co_return;
  }
  co_await registerInChat(*accepted);
  std::string answer = answerText(sessionId, accepted->files);
  // The sender can only start uploading once it has the answer: registering a large offer may
  // take longer than the idle limit, which must not count against it.
  if (sessionById(sessionId, false)) {
    // Done just for a session that still exists: closeSession has removed the activity entry of a
    // closed one, and this would put it back.
    touch(sessionId);
    startIdleWatch();
  }
  co_await respondJsonText(response, 200, std::move(answer));
}

// Checks session, address, session status, parameters, token and file status in that order, then
// marks the file as sending. On the passing path nothing suspends between the first check and that
// mark, so a second upload of the same file sees it. Keep co_await out of that stretch except
// where the handler returns right after it.
asio::awaitable<void> ReceiveController::uploadHandler(Request& request, Response& response) {
  const std::optional<std::string> sessionId = request.queryParameter("sessionId");
  // Read in place, not copied: each upload reads its session several times. The pointer holds
  // until the next change of the state.
  const ReceiveSessionState* session = liveSession(sessionId.value_or(""));
  // A cancelled session has left the table. Its remembered id lets a late upload hear of a wrong
  // state instead of an unknown session.
  if (!session && _cancelled.contains(sessionId.value_or(""))) {
    kLog.warning("Wrong state: " + statusText(SessionStatus::canceledBySender));
    co_await respondMessage(response, 409, "Recipient is in wrong state");
    co_return;
  }
  if (!session) {
    co_await respondMessage(response, 409, "No session");
    co_return;
  }
  const std::string address = ip(request);
  const std::string senderIp = session->sender.ip.value_or("");
  // Files must come from the address that made the offer, so a sender whose address changes midway
  // is refused.
  if (address != senderIp) {
    kLog.warning("Invalid ip address: " + address + " (expected: " + senderIp + ")");
    const std::string refusal = "Invalid IP address: " + address;
    co_await respondMessage(response, 403, refusal);
    co_return;
  }
  // finishedWithErrors is let in as well, so a failed file can be sent again while its session is
  // still in the table.
  if (session->status != SessionStatus::sending &&
      session->status != SessionStatus::finishedWithErrors) {
    kLog.warning("Wrong state: " + statusText(session->status));
    co_await respondMessage(response, 409, "Recipient is in wrong state");
    co_return;
  }
  const std::optional<std::string> fileId = request.queryParameter("fileId");
  const std::optional<std::string> token = request.queryParameter("token");
  if (!fileId || !token) {
    // The token's value stays out of the log: it is the only key to the upload.
    kLog.warning("Missing parameters: fileId=" + fileId.value_or("null") +
                 ", token=" + (token ? "<set>" : "null") + ", sessionId=" + *sessionId);
    co_await respondMessage(response, 400, "Missing parameters");
    co_return;
  }
  const auto fileIt = session->files.find(*fileId);
  // Both sides are optionals. A declined file has none, and token is known to be set here, so the
  // two differ and the upload is refused.
  if (fileIt == session->files.end() || fileIt->second.token != token) {
    kLog.warning("Wrong fileId: " + *fileId + " (expected: " +
                 (fileIt == session->files.end() ? std::string("null") : fileIt->first) + ")");
    co_await respondMessage(response, 403, "Invalid token");
    co_return;
  }
  // Copied, because the change below replaces the record that fileIt points to.
  const ReceivingFile offered = fileIt->second;
  // One file lands once: a second upload would race the first or duplicate a finished one.
  if (offered.status == FileStatus::sending || offered.status == FileStatus::finished) {
    kLog.warning("File " + *fileId + " already " +
                 (offered.status == FileStatus::sending ? "being received" : "received"));
    co_await respondMessage(response, 409,
                            offered.status == FileStatus::sending ? "File is already being received"
                                                                  : "File already received");
    co_return;
  }
  // A failed file uploaded again is open once more: the check reads from the first file again.
  if (offered.status == FileStatus::failed) _doneScans.erase(*sessionId);
  // Also brings a session back from finishedWithErrors to sending. The start time stays that of
  // the first upload.
  updateSession(*sessionId, [&](ReceiveSessionState& next) {
    changeFile(next, *fileId, [](ReceivingFile& file) { file.status = FileStatus::sending; });
    if (!next.startTime) next.startTime = nowMillis();
    next.status = SessionStatus::sending;
  });
  // The change left the old pointer invalid. The new one needs no null test, as nothing has
  // suspended since the session was found.
  session = liveSession(*sessionId);
  touch(*sessionId);
  const std::string desiredName = offered.desiredName.value_or(offered.file.fileName);
  // Tested first to spare building this long line for each file when it would not be logged.
  if (kLog.isLoggable(common::LogLevel::info)) {
    kLog.info("[PERF/RECV] receive-start sessionId=" + *sessionId + " fileId=" + *fileId +
              " fileName=" + desiredName + " size=" + std::to_string(offered.file.size) +
              " destinationDirectory=" + session->destinationDirectory +
              " saveToGallery=false androidSdkInt=-1");
  }

  const std::string sid = *sessionId;
  const std::string fid = *fileId;
  const std::int64_t size = offered.file.size;
  SaveFileRequest save{
      .createdDirectories = session->createdDirectories,
      .destination = session->destinationDirectory,
      .expectedBytes = size,
      .name = desiredName,
      .isImage = offered.file.fileType == common::FileType::image,
      .lastAccessed = offered.file.metadata ? offered.file.metadata->lastAccessed : std::nullopt,
      .lastModified = offered.file.metadata ? offered.file.metadata->lastModified : std::nullopt,
      .context = sid + ":" + fid,
  };
  // A file of size 0 is skipped, as it would divide by zero; its progress goes straight to 1.0
  // after the save. For a file of 2048 bytes, 512 saved give 0.25.
  save.onProgress = [this, sid, fid, size](std::int64_t saved) {
    if (size != 0) _progress.setProgress(fid, sid, static_cast<double>(saved) / size);
  };
  // Reported activity restarts the session's idle limit, so one large file may take longer than
  // that limit as long as the reports keep coming.
  save.onActivity = [this, sid] { touch(sid); };
  save.writer = _writers->executor();

  // Built before the save, while session is still valid; the success and the failure message both
  // start from it.
  IncomingFileMessage chat = messageFor(*session);
  chat.transferFileId = fid;
  chat.fileName = desiredName;
  chat.fileSize = size;

  std::optional<std::string> failure;
  // True once the state shows the file as finished. It decides the answer if the session has been
  // removed by the end.
  bool recorded = false;
  try {
    const SaveResult saved = co_await saveFile(save, request);
    // The save suspended, so the session is looked up anew: it may have been cancelled, closed or
    // timed out. The file is then not recorded and the sender gets a 500.
    const ReceiveSessionState* current = liveSession(sid);
    if (!current || (current->status != SessionStatus::sending &&
                     current->status != SessionStatus::finishedWithErrors)) {
      co_await respondMessage(response, 500, kInvalidState);
      co_return;
    }
    // Copied before the update, which leaves current invalid.
    std::string senderAlias = current->senderAlias;
    updateSession(sid, [&](ReceiveSessionState& next) {
      changeFile(next, fid, [&](ReceivingFile& file) {
        file.status = FileStatus::finished;
        file.path = saved.path;
        file.savedToGallery = saved.savedToGallery;
        // A file that failed before and was sent again loses the error of its earlier attempt.
        file.errorMessage.reset();
      });
    });
    recorded = true;
    ReceivedHistoryEntry entry{
        .id = fid,
        .fileName = desiredName,
        .fileSize = size,
        .fileType = offered.file.fileType,
        .path = saved.path,
        .savedToGallery = saved.savedToGallery,
        .isMessage = false,
        .senderAlias = std::move(senderAlias),
        .timestampMillis = nowMillis(),
    };
    co_await addToHistory(std::move(entry));
    IncomingFileMessage done = chat;
    done.delivery = ChatMessageDelivery::received;
    done.filePath = saved.path;
    try {
      co_await _delegate.finalizeIncomingFileTransfer(done);
    } catch (const std::exception& e) {
      kLog.warning("Sync incoming file message to chat failed", e.what(),
                   common::currentStackTrace());
    }
    kLog.info("Saved " + offered.file.fileName + ".");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    recorded = false;
    // The file now counts as closed with an error, so the session can still end, and its failed
    // status allows another upload while the session exists. If the session is gone, this changes
    // nothing.
    updateSession(sid, [&](ReceiveSessionState& next) {
      changeFile(next, fid, [&](ReceivingFile& file) {
        file.status = FileStatus::failed;
        file.path.reset();
        file.savedToGallery = false;
        file.errorMessage = *failure;
      });
    });
    kLog.severe("Failed to save file", *failure, common::currentStackTrace());
    IncomingFileMessage failed = chat;
    failed.delivery = ChatMessageDelivery::failed;
    try {
      co_await _delegate.finalizeIncomingFileTransfer(failed);
    } catch (const std::exception& e) {
      kLog.warning("Sync failed incoming file message to chat failed", e.what(),
                   common::currentStackTrace());
    }
  }
  // Set after a failure too, so the file does not stay at the last fraction it reached.
  _progress.setProgress(fid, sid, 1.0);

  const ReceiveSessionState* current = liveSession(sid);
  if (!current) {
    // Ended and removed by a parallel upload of the same session: this file's own result holds.
    if (recorded) {
      co_await respondJson(response, 200);
    } else {
      co_await respondMessage(response, 500, kInvalidState);
    }
    co_return;
  }
  // Tells whether a file is still open without reading the whole list after each upload. The scan
  // resumes at the file found open last time and remembers whether one before it failed. With
  // files a, b and c, where a failed and b is open, it stores b and true; once b is finished, the
  // next scan starts at b and still knows of the failure.
  DoneScan& scan = _doneScans[sid];
  auto from = scan.firstOpen ? current->files.find(*scan.firstOpen) : current->files.begin();
  // A remembered id that is no longer in the list starts the scan over from the first file.
  if (from == current->files.end()) {
    scan = DoneScan{};
    from = current->files.begin();
  }
  bool done = true;
  bool errors = scan.failedBefore;
  for (; from != current->files.end(); ++from) {
    const FileStatus status = from->second.status;
    // Other statuses count as open, those of files being received in parallel included, so the
    // session does not end under a running upload.
    if (status != FileStatus::finished && status != FileStatus::failed &&
        status != FileStatus::skipped) {
      done = false;
      scan.firstOpen = from->first;
      scan.failedBefore = errors;
      break;
    }
    errors = errors || status == FileStatus::failed;
  }
  if (done) _doneScans.erase(sid);
  if ((current->status == SessionStatus::sending ||
       current->status == SessionStatus::finishedWithErrors) &&
      done) {
    updateSession(sid, [&](ReceiveSessionState& next) {
      // One failed file is enough: nine files saved and one failed give finishedWithErrors, and
      // the chat is told that the transfer failed.
      next.status = errors ? SessionStatus::finishedWithErrors : SessionStatus::finished;
      next.endTime = nowMillis();
    });
    current = liveSession(sid);
    const bool loneText = current->message().has_value();
    std::optional<std::string> folder;
    if (auto root = folderRootName(current->files)) {
      // Backslashes become slashes before the parts are joined: C:\In with the root Photos gives
      // C:/In/Photos. A destination that ends in a slash gets no second one.
      std::string base = current->destinationDirectory;
      for (char& c : base) {
        if (c == '\\') c = '/';
      }
      folder = base.ends_with('/') ? base + *root : base + "/" + *root;
    }
    _delegate.finalizeIncomingTransferSession(
        errors ? ChatMessageDelivery::failed : ChatMessageDelivery::received, sid, folder);
    if (!loneText) {
      std::weak_ptr<bool> alive = _alive;
      // Posted instead of called, because the answer below still reads the file's status from this
      // session.
      asio::post(_executor, [this, alive, sid] {
        if (alive.expired()) return;
        closeSession(sid);
        kLog.info("Closing session");
      });
    } else {
      // A session with a message stays readable for the grace period, after which
      // dropEndedSessions closes it.
      markEnded(sid);
    }
    kLog.info("Received all files.");
  }
  // The answer follows this file's own record, so a file that was saved gets its 200 even when
  // others of the session failed.
  const ReceiveSessionState* after = liveSession(sid);
  const bool finished =
      after && after->files.contains(fid) && after->files.at(fid).status == FileStatus::finished;
  if (finished) {
    co_await respondJson(response, 200);
  } else {
    co_await respondMessage(response, 500,
                            "Could not save file. Check receiving device for more information.");
  }
}

// Serves both directions: a sender that withdraws its offer and a receiver that stops a transfer
// sent from here. Incoming sessions are looked up first, then the remembered cancelled ids, and an
// id found in neither goes to the sending side.
asio::awaitable<void> ReceiveController::cancelHandler(Request& request, Response& response) {
  const std::optional<std::string> sessionId = request.queryParameter("sessionId");
  const std::string address = ip(request);
  if (const auto session = sessionById(sessionId, false)) {
    // Just the address that made the offer may cancel it, and not after the session has ended, so
    // a finished transfer keeps its result.
    if (address != session->sender.ip.value_or("") ||
        (session->status != SessionStatus::waiting && session->status != SessionStatus::sending)) {
      co_await respondMessage(response, 403, "No permission");
      co_return;
    }
    cancelBySender(session->sessionId);
    co_await respondJson(response, 200);
    co_return;
  }
  if (sessionId && _cancelled.contains(*sessionId)) {
    co_await respondMessage(response, 403, "No permission");  // cancelled already
    co_return;
  }
  if (sessionId && _delegate.cancelOutgoingByReceiver(*sessionId, address)) {
    co_await respondJson(response, 200);
    co_return;
  }
  co_await respondMessage(response, 403, "No permission");
}

// The session leaves the table at once: every change of the server state copies and compares
// the table, so sessions kept after their end made each offer of a sender that cancels them
// cost more than the last. Only its id stays for a while, for late uploads.
void ReceiveController::cancelBySender(const std::string& id) {
  if (!sessionById(id, false)) return;
  // Set before the close, so the state shows canceledBySender and the end time before the entry
  // disappears.
  updateSession(id, [](ReceiveSessionState& next) {
    next.status = SessionStatus::canceledBySender;
    next.endTime = nowMillis();
  });
  _delegate.finalizeIncomingTransferSession(ChatMessageDelivery::failed, id, std::nullopt);
  closeSession(id);
  // At the limit the oldest id makes room. _cancelled and _cancelledOrder must hold the same ids,
  // because dropEndedSessions looks the front of one up in the other with at, which throws for a
  // missing key.
  if (_cancelled.size() >= kMaxCancelledRemembered) {
    _cancelled.erase(_cancelledOrder.front());
    _cancelledOrder.pop_front();
  }
  // emplace keeps the first time of an id it already holds, and such an id is not queued a second
  // time.
  if (_cancelled.emplace(id, _options.clock()).second) _cancelledOrder.push_back(id);
  // The watch also removes remembered ids, so it must run even when no session is left.
  startIdleWatch();
}

// The cancel from this device. The sender is told first, and a failure to tell it does not keep
// the session open. The id is not remembered, so a late upload is answered with "No session".
void ReceiveController::cancelSession(const std::optional<std::string>& sessionId) {
  const auto session = sessionById(sessionId);
  if (!session) return;
  try {
    _delegate.notifySenderOfCancel(session->sender, session->sessionId);
  } catch (const std::exception& e) {
    kLog.warning("Failed to notify sender", e.what());
  }
  _delegate.finalizeIncomingTransferSession(ChatMessageDelivery::failed, session->sessionId,
                                            std::nullopt);
  closeSession(session->sessionId);
}

// Removes the session and the times, scan and progress kept for it. A save still running is not
// stopped here; uploadHandler finds no session when it returns and answers 500.
void ReceiveController::closeSession(const std::optional<std::string>& sessionId) {
  const auto session = sessionById(sessionId);
  if (!session) return;
  const std::string id = session->sessionId;
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    next.sessions.erase(id);
    // When the active session closes, the first one in the table takes its place; with none left,
    // no session is active.
    if (next.activeSessionId == id) {
      next.activeSessionId.reset();
      if (!next.sessions.empty()) next.activeSessionId = next.sessions.begin()->first;
    }
    refreshActive(next);
    return next;
  });
  _lastActivity.erase(id);
  _endedAt.erase(id);
  _doneScans.erase(id);
  _progress.removeSession(id);
}

// Does nothing when the session is gone, has no channel or the channel is no longer open, so a
// late or repeated answer has no effect.
void ReceiveController::acceptFileRequest(const std::string& sessionId,
                                          ReceiveResponseChannel::Selection names) {
  const auto session = sessionById(sessionId, false);
  if (session && session->responseHandler && session->responseHandler->open()) {
    session->responseHandler->answer(std::move(names));
  }
}

// Sends none instead of a selection, under the same conditions as an acceptance.
void ReceiveController::declineFileRequest(const std::string& sessionId) {
  const auto session = sessionById(sessionId, false);
  if (session && session->responseHandler && session->responseHandler->open()) {
    session->responseHandler->answer(std::nullopt);
  }
}

// May also enter the id of a session that has just closed, when its save still reports activity;
// expireIdleSessions drops such an entry once it is old enough.
void ReceiveController::touch(const std::string& sessionId) {
  _lastActivity[sessionId] = _options.clock();
}

// Moves the session from the idle limit to the grace period. If it is marked twice, the first time
// counts, since emplace does not overwrite.
void ReceiveController::markEnded(const std::string& sessionId) {
  _lastActivity.erase(sessionId);
  _endedAt.emplace(sessionId, _options.clock());
  startIdleWatch();
}

// Keeps a single watch running: _watching turns false only when that watch ends itself or stop is
// called.
void ReceiveController::startIdleWatch() {
  if (_watching) return;
  _watching = true;
  asio::co_spawn(_executor, idleWatch(_watchGeneration), asio::detached);
}

asio::awaitable<void> ReceiveController::idleWatch(std::uint64_t generation) {
  std::weak_ptr<bool> alive = _alive;
  asio::steady_timer timer(_executor);
  for (;;) {
    timer.expires_after(_options.idleCheckInterval);
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    // The order matters: once the controller is gone, _watchGeneration can no longer be read, so
    // alive is tested first.
    if (alive.expired() || generation != _watchGeneration) co_return;
    expireIdleSessions();
    dropEndedSessions();
    // With nothing left to time, the watch ends; the next accepted offer, ended session or cancel
    // starts a new one.
    if (_lastActivity.empty() && _endedAt.empty() && _cancelled.empty()) {
      _watching = false;
      co_return;
    }
  }
}

void ReceiveController::expireIdleSessions() {
  const auto now = _options.clock();
  std::vector<std::string> expired;
  for (const auto& [id, at] : _lastActivity) {
    // With a limit of 60 s and a check each 10 s, a silent session would end roughly 60 to 70 s
    // after its last activity. The ids are collected first because closing a session erases from
    // the map this loop walks.
    if (now - at >= _options.sessionIdleTimeout) expired.push_back(id);
  }
  for (const auto& id : expired) {
    _lastActivity.erase(id);
    const auto session = sessionById(id, false);
    // A session that is gone or no longer sending loses just its activity entry.
    if (!session || session->status != SessionStatus::sending) continue;
    kLog.warning("Session " + id + " timed out: no upload activity");
    updateSession(id, [](ReceiveSessionState& next) {
      const ReceivingFiles before = next.files;  // a shared copy: changeFile replaces entries
      for (const auto& [fileId, file] : before) {
        // Files that already ended keep their result; open ones are closed as failed, so none is
        // left as sending in a session that is over.
        if (file.status == FileStatus::queue || file.status == FileStatus::sending) {
          changeFile(next, fileId, [](ReceivingFile& f) {
            f.status = FileStatus::failed;
            f.errorMessage = "Session timed out";
          });
        }
      }
      next.status = SessionStatus::finishedWithErrors;
      next.endTime = nowMillis();
    });
    _delegate.finalizeIncomingTransferSession(ChatMessageDelivery::failed, id, std::nullopt);
    closeSession(id);
  }
}

void ReceiveController::dropEndedSessions() {
  const auto now = _options.clock();
  std::vector<std::string> due;
  for (const auto& [id, at] : _endedAt) {
    // Collected first here too, as closeSession erases from _endedAt.
    if (now - at >= _options.endedSessionGrace) due.push_back(id);
  }
  for (const auto& id : due) {
    // closeSession returns early for a session already gone and would leave the entry, which would
    // keep the watch running, so it is erased here.
    _endedAt.erase(id);
    closeSession(id);
  }
  // The queue runs from the oldest cancel to the newest, so the loop can stop at the first id that
  // is not due.
  while (!_cancelledOrder.empty() &&
         now - _cancelled.at(_cancelledOrder.front()) >= _options.endedSessionGrace) {
    _cancelled.erase(_cancelledOrder.front());
    _cancelledOrder.pop_front();
  }
}

}  // namespace zt::app
