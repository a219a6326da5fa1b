/*
 * Drives an outgoing session from its offer to its last file. startSession stores the session,
 * posts the offer, asks for a PIN for as long as the receiver demands one, and turns the answer
 * into upload tokens; sendLoop then runs concurrent loops that each take the next file and pass it
 * to sendFile. The session state is replaced as a whole on every change and a session can be
 * cancelled during any wait, so code looks it up again after suspending. An end is reported
 * through syncChatSessionStatus before closeSession, which drops what that report needs.
 */
#include "app/provider/network/send/send_notifier.h"

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/send/human_error_message.h"
#include "app/provider/network/send/pin_prompt.h"
#include "app/provider/network/send/send_failure_text.h"
#include "common/model/api_route.h"
#include "common/model/dto/prepare_upload_request_dto.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/model/peer_limits.h"
#include "common/model/protocol_version.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/util/logger.h"
#include "platform/async/async_stream.h"
#include "platform/async/sleep.h"
#include "platform/codec/utf8.h"
#include "platform/crypto/uuid.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace http = platform::http;
namespace json = platform::json;
using common::FileStatus;
using common::SessionStatus;

namespace {

const common::Logger kLog("Zentrove.Send");

// The receiver may ask for a PIN right after a refused one; a short pause keeps a prompt from
// flashing up before the previous one has gone.
constexpr std::chrono::milliseconds kPinPromptDelay{500};

constexpr const char* kNoUploadWorker = "No upload worker is running";

// Uploads of one session that each upload worker carries at once. A small file's upload is
// mostly a wait for the receiver's answer: with one per worker, 10,000 files of 4 KiB left both
// ends idle most of the time. Bounded, so that a session holds few connections and files.
constexpr std::size_t kUploadsPerWorker = 8;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

common::InfoRegisterDto senderDescription(const common::Device& self) {
  return common::InfoRegisterDto{
      .alias = self.alias,
      .version = self.version,
      .deviceModel = self.deviceModel,
      .deviceType = self.deviceType,
      .fingerprint = self.fingerprint,
      .port = self.port,
      .protocol = self.https ? common::ProtocolType::https : common::ProtocolType::http,
      .download = self.download,
  };
}

// None for plain http or when the fingerprint is unknown; the request then expects no particular
// certificate.
std::optional<std::string> pinnedFingerprint(const common::Device& target) {
  if (!target.https || target.fingerprint.empty()) return std::nullopt;
  return target.fingerprint;
}

// Text of nothing but white space counts as no text.
bool holdsText(const std::optional<std::string>& text) {
  return text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Builds the offered files; throws for a lone text whose bytes are not UTF-8.
SendingFiles buildSendingFiles(const std::vector<CrossFile>& files, const common::Device& target,
                               const std::optional<std::vector<std::string>>& fixedFileIds) {
  const bool targetIsV1 = target.version == common::kLegacyProtocolVersion;
  // A text longer than a receiver keeps as a message travels as a file.
  const bool loneText = files.size() == 1 && files[0].fileType == common::FileType::text &&
                        files[0].bytes && files[0].bytes->size() <= common::kMaxTextPreviewBytes;
  SendingFiles result;
  platform::crypto::UuidSource uuids;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CrossFile& file = files[i];
    // Fixed ids are matched by position, and files beyond the end of that list get new ones: with
    // two ids for three files, the third has a generated id.
    const std::string id =
        fixedFileIds && i < fixedFileIds->size() ? (*fixedFileIds)[i] : uuids.next();
    std::optional<std::string> preview;
    if (loneText) {
      // The preview is sent inside the JSON offer, which has to be UTF-8.
      if (!platform::isValidUtf8(*file.bytes)) {
        throw std::invalid_argument("The text of " + file.name + " is not valid UTF-8");
      }
      preview = platform::textOf(*file.bytes);
    }
    // Left out altogether when neither time is known, instead of sending an empty record.
    std::optional<common::FileMetadata> metadata;
    if (file.lastModified || file.lastAccessed) {
      metadata = common::FileMetadata{.lastModified = file.lastModified,
                                      .lastAccessed = file.lastAccessed};
    }
    SendingFile sending{
        .file = common::FileDto{.id = id,
                                .fileName = file.name,
                                .size = file.size,
                                .fileType = file.fileType,
                                .hash = std::nullopt,
                                .preview = std::move(preview),
                                .metadata = std::move(metadata),
                                .targetIsV1 = targetIsV1},
        .status = FileStatus::queue,
        .thumbnail = file.thumbnail,
        .asset = file.asset,
        .path = file.path,
        .bytes = file.bytes,
        .errorMessage = std::nullopt,
    };
    // The id is the key, so a fixed id given twice leaves one record, that of the later file.
    result.insert_or_assign(id, std::move(sending));
  }
  return result;
}

// The offer of a session's files, made piece by piece as the request is written (again for a
// PIN's retry): for thousands of files its text, a few MiB, never stands whole. Not movable:
// the position points into its own copy of the files.
class OfferPieces {
 public:
  // The files must be declared before the position, because members are initialised in order of
  // declaration and begin() needs the filled copy.
  OfferPieces(const common::PrepareUploadRequestDto& head, SendingFiles files)
      : _text(head), _files(std::move(files)), _at(_files.begin()) {}
  OfferPieces(const OfferPieces&) = delete;
  OfferPieces& operator=(const OfferPieces&) = delete;

  // The next piece; "" once all went.
  std::string next() {
    if (_done) return {};
    constexpr std::size_t kPieceSize = 64 * 1024;
    // The size is tested before a file is added, so 64 KiB is where a piece stops growing, not its
    // upper limit: the last file's entry may take it beyond.
    while (_at != _files.end() && _text.size() < kPieceSize) {
      _text.addFile(_at->first, _at->second.file);
      ++_at;
    }
    if (_at != _files.end()) return _text.take();
    // The closing piece holds what is still pending together with the end of the text; the call
    // after it returns "".
    _done = true;
    return std::move(_text).finish();
  }

 private:
  common::PrepareUploadRequestText _text;
  SendingFiles _files;
  SendingFiles::const_iterator _at;
  bool _done = false;
};

// Takes the pointer by value so that the coroutine's frame owns a share of the pieces. A capturing
// lambda written as a coroutine would reach its captures through the lambda object, which may be
// gone by then.
asio::awaitable<std::string> nextPiece(std::shared_ptr<OfferPieces> pieces) {
  co_return pieces->next();
}

// The offer as a request body; its length from a first pass over the same pieces.
http::StreamBody offerBody(const common::PrepareUploadRequestDto& head, const SendingFiles& files) {
  // The length is announced before the body is written, so both passes must yield the same bytes;
  // they do so by starting from the same head and the same files.
  std::uint64_t length = 0;
  {
    OfferPieces sizing(head, files);
    for (std::string piece = sizing.next(); !piece.empty(); piece = sizing.next())
      length += piece.size();
  }
  // A new object, as the sizing pass has used up its own.
  auto pieces = std::make_shared<OfferPieces>(head, files);
  return http::StreamBody{.length = length, .next = [pieces] { return nextPiece(pieces); }};
}

// The tokens of an accepted answer, by the position of their file in the session; a token for
// a file the session does not hold is dropped. Throws when the body is not the expected record.
struct AcceptedAnswer {
  // Stays empty for a 204 and for a legacy receiver, and later requests then carry no session id.
  std::optional<std::string> remoteSessionId;
  SessionTokens tokens;
};

AcceptedAnswer readAnswer(const http::Response& response, const common::Device& target,
                          const SendingFiles& files) {
  // One slot for each file of the session, so that a token is found by position without storing
  // the file's id again.
  AcceptedAnswer accepted{.remoteSessionId = std::nullopt, .tokens = SessionTokens(files.size())};
  // Accepted with nothing to upload: the caller sees no tokens and finishes the session.
  if (response.status == 204) return accepted;
  const auto take = [&](const std::string& fileId, std::string_view token) {
    if (const std::optional<std::size_t> position = files.positionOf(fileId))
      accepted.tokens.set(*position, token);
  };
  // The legacy answer is a bare map of file id to token, with no session id around it.
  if (target.version == common::kLegacyProtocolVersion) {
    for (const auto& [fileId, token] :
         json::fromJsonText<json::LinkedMap<std::string, std::string>>(response.body))
      take(fileId, token);
    return accepted;
  }
  // Each token is kept as it is read: the parsed answer of thousands of files would stand
  // beside the tokens at several times their size.
  accepted.remoteSessionId =
      json::fromJsonTextEach<common::PrepareUploadResponseDto, std::string>(
          response.body, "files",
          [&](std::string fileId, std::string token) { take(fileId, token); })
          .sessionId;
  return accepted;
}

}  // namespace

SendNotifier::SendNotifier(SendServices services)
    : Notifier(SendSessions{}), _services(std::move(services)) {
  if (!_services.delegate) _services.delegate = std::make_shared<NullSendDelegate>();
  if (!_services.ui || !_services.progress || !_services.uploads || !_services.httpClients) {
    throw std::invalid_argument("SendNotifier needs its UI port, progress, uploads and clients");
  }
}

SendNotifier::~SendNotifier() {
  *_alive = false;
  // Offers still waiting for a receiver's answer are aborted, as they have no practical time-out
  // of their own.
  for (auto& [id, handle] : _pendingRequests) handle.cancel();
}

// The pointer leads into the current state. It must not be used after a setState or a co_await,
// since either may have seen the map replaced.
const SendSessionState* SendNotifier::find(const std::string& sessionId) const {
  auto it = state().find(sessionId);
  return it == state().end() ? nullptr : &it->second;
}

// Does nothing for a session that is gone, so a caller resuming after a cancel needs no check of
// its own. When fn returns none the state is left alone and no change is announced.
void SendNotifier::update(
    const std::string& sessionId,
    const std::function<std::optional<SendSessionState>(const SendSessionState&)>& fn) {
  // Runs several times per file: fn reads the stored session itself, not a copy of it.
  const SendSessionState* session = find(sessionId);
  if (!session) return;
  // Computed before the map is copied and replaced, while the session pointer is still valid.
  std::optional<SendSessionState> next = fn(*session);
  if (!next) return;
  SendSessions updated = state();
  updated.insert_or_assign(sessionId, std::move(*next));
  setState(std::move(updated));
}

// Ends a session that never got as far as uploading. It stays in the state so that its status and
// error can still be read. The state is changed first, because the report to the chat reads the
// error from it.
void SendNotifier::endRequest(const std::string& sessionId, SessionStatus status,
                              std::optional<std::string> errorMessage) {
  update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
    SendSessionState next = s;
    next.status = status;
    if (status == SessionStatus::finishedWithErrors) next.errorMessage = errorMessage;
    return next;
  });
  syncChatSessionStatus(sessionId, status);
}

asio::awaitable<std::string> SendNotifier::startSession(std::vector<CrossFile> files,
                                                        common::Device target,
                                                        StartSessionOptions options) {
  return startSession(std::make_shared<const std::vector<CrossFile>>(std::move(files)),
                      std::move(target), std::move(options));
}

asio::awaitable<std::string> SendNotifier::startSession(SharedCrossFiles files,
                                                        common::Device target,
                                                        StartSessionOptions options) {
  // This frame lives as long as the session: what it holds per file is released as soon as
  // the state has it (a session of 10,000 files held three copies of every file until its end).
  const std::string sessionId = platform::crypto::generateUuidV4();
  // Called for each attempt, so a PIN's retry describes this device as it is at that moment. The
  // file list stays empty here, since OfferPieces adds the files one by one.
  const auto offerHead = [this, &options] {
    return common::PrepareUploadRequestDto{
        .info = senderDescription(_services.delegate->ownDevice()),
        .files = {},
        .groupContext = options.groupContext,
    };
  };
  {
    // An invalid lone text throws here, before there is any session: the exception goes to whoever
    // awaits startSession, and nothing has to be undone.
    SendingFiles sendingFiles = buildSendingFiles(*files, target, options.fixedFileIds);
    // The records hold all that is needed of them, and the list may be the selection's too.
    files.reset();
    SendSessionState session{
        .sessionId = sessionId,
        .remoteSessionId = std::nullopt,
        .background = true,
        .status = SessionStatus::waiting,
        .target = target,
        .files = std::move(sendingFiles),
        .startTime = std::nullopt,
        .endTime = std::nullopt,
        .sendingTasks = std::vector<SendingTask>{},
        .errorMessage = std::nullopt,
    };
    setState(updateSession(state(), sessionId, [&](const std::optional<SendSessionState>&) {
      return std::optional<SendSessionState>(std::move(session));
    }));
  }
  // Called once the state holds the session, so the callback can already look the id up.
  if (options.onSessionStarted) options.onSessionStarted(sessionId);

  // Kept before the chat registration so that a failed registration still reaches the caller.
  if (options.onTerminalStatus) _terminalStatusCallbacks[sessionId] = options.onTerminalStatus;

  if (options.registerChatMessages) {
    // Marked before the registration is awaited, so that a cancel during that wait is still
    // reported to the chat.
    _chatSessionIds.insert(sessionId);
    // The session's own records, shared: the chat copies none of them.
    const SendSessionState* started = find(sessionId);
    OutgoingSessionRegistration registration{.files = started ? started->files : SendingFiles{},
                                             .sessionId = sessionId,
                                             .target = target};
    std::exception_ptr failure;
    try {
      co_await _services.delegate->registerOutgoingSession(std::move(registration));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A session nobody can see in the chat must not wait for ever: end it here.
      kLog.warning("Could not register the outgoing session in chat",
                   common::describeException(failure));
      endRequest(sessionId, SessionStatus::finishedWithErrors, humanErrorMessage(failure));
      co_return sessionId;
    }
  }

  std::optional<std::string> pin;
  bool firstPrompt = true;
  std::optional<http::Response> answer;
  // Each pass sends the complete offer. Only a 401 followed by an entered PIN leads to another
  // pass; any other failure ends the session.
  while (!answer) {
    const SendSessionState* current = find(sessionId);
    if (!current) co_return sessionId;  // cancelled meanwhile
    http::RequestOptions call;
    call.method = "POST";
    // Carried out of the handlers because co_await is not allowed inside a catch block, and the
    // PIN branch has to wait.
    std::exception_ptr failure;
    try {
      common::QueryParameters query;
      // An entered but empty PIN is added too; only the first attempt goes without the key.
      if (pin) query.emplace_back("pin", *pin);
      call.url = common::target(common::ApiRoute::prepareUpload, target, query);
    } catch (...) {
      failure = std::current_exception();
    }
    call.headers.set("Content-Type", "application/json");
    // The body keeps its own copy of the records, as current may no longer be valid once the
    // request is being awaited.
    call.body = offerBody(offerHead(), current->files);
    call.expectedFingerprint = pinnedFingerprint(target);
    platform::CancelSource cancel;
    call.cancel = cancel.token();
    // Lets cancelSession and the destructor break off the wait for the receiver's decision.
    _pendingRequests[sessionId] = cancel;

    std::optional<http::Response> response;
    if (!failure) {
      try {
        // Held locally so that this client lives until the request ends, whatever the services
        // hand out meanwhile.
        const std::shared_ptr<common::PeerHttpClient> client =
            _services.httpClients().longLivedClient;
        response = co_await client->request(std::move(call));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    _pendingRequests.erase(sessionId);
    if (!failure) {
      answer = std::move(response);
      break;
    }

    // Remains 0 for a failure without an HTTP status, such as a refused connection or an address
    // that could not be built, and so takes the default branch.
    int status = 0;
    try {
      std::rethrow_exception(failure);
    } catch (const http::HttpStatusError& e) {
      status = e.status();
    } catch (...) {
    }
    switch (status) {
      case 401: {
        co_await platform::sleepFor(kPinPromptDelay);
        if (!find(sessionId)) co_return sessionId;
        // The first 401 asks plainly; from the second on, the prompt says that the PIN just
        // entered was wrong.
        const PinPrompt prompt{.invalidPinShown = !firstPrompt, .generatePin = false};
        firstPrompt = false;
        // Cancelling the session does not close this prompt. An answer given after that goes back
        // to the top of the loop, where the missing session ends the coroutine.
        std::optional<std::string> entered = co_await askPinAsync(*_services.ui, prompt);
        if (!entered) {
          endRequest(sessionId, SessionStatus::canceledBySender);
          co_return sessionId;
        }
        pin = std::move(entered);
        continue;
      }
      // A 403, 409 or 429 is final, and the status alone tells the reason, so no error text is
      // stored.
      case 403:
        endRequest(sessionId, SessionStatus::declined);
        co_return sessionId;
      case 409:
        endRequest(sessionId, SessionStatus::recipientBusy);
        co_return sessionId;
      case 429:
        endRequest(sessionId, SessionStatus::tooManyAttempts);
        co_return sessionId;
      default:
        // When cancelSession has aborted the request and closed the session, endRequest finds
        // neither session, chat mark nor callback and changes nothing.
        endRequest(sessionId, SessionStatus::finishedWithErrors, humanErrorMessage(failure));
        co_return sessionId;
    }
  }

  const SendSessionState* answered = find(sessionId);
  if (!answered) co_return sessionId;  // cancelled meanwhile
  AcceptedAnswer accepted;
  try {
    // A body that cannot be read ends the session with an error, even though the receiver answered
    // with success.
    accepted = readAnswer(*answer, target, answered->files);
  } catch (const std::exception& e) {
    endRequest(sessionId, SessionStatus::finishedWithErrors, humanErrorMessage(e));
    co_return sessionId;
  }
  // Frees the answer's text now; this frame would otherwise hold it until the whole transfer is
  // over.
  answer.reset();
  if (accepted.remoteSessionId) {
    update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
      SendSessionState next = s;
      next.remoteSessionId = accepted.remoteSessionId;
      return next;
    });
  }

  if (accepted.tokens.empty()) {
    if (!find(sessionId)) co_return sessionId;
    // The status is stored first because closeSession reads it to decide about the selection, and
    // the report comes before the close, which drops the callback and the chat mark.
    update(sessionId, [](const SendSessionState& s) -> std::optional<SendSessionState> {
      SendSessionState next = s;
      next.status = SessionStatus::finished;
      return next;
    });
    syncChatSessionStatus(sessionId, SessionStatus::finished);
    closeSession(sessionId);
    co_return sessionId;
  }

  if (!find(sessionId)) co_return sessionId;  // cancelled meanwhile
  update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
    SendSessionState next = s;
    next.status = SessionStatus::sending;
    // Tokens are held by file position, so the counter has to advance with every file, skipped or
    // not. With three files and tokens for the first and third, the second is marked skipped. The
    // walk goes over s while next is changed, so the iteration is not disturbed.
    std::size_t position = 0;
    for (const auto& [id, file] : s.files) {
      if (accepted.tokens.at(position++)) continue;
      SendingFile declined = file;
      declined.status = FileStatus::skipped;
      next.files.insert_or_assign(id, std::move(declined));
    }
    return next;
  });
  // Moved only after the update above has read them, and before sendLoop, where sendFile looks
  // them up.
  _tokens.insert_or_assign(sessionId, std::move(accepted.tokens));
  co_await sendLoop(sessionId);
  co_return sessionId;
}

asio::awaitable<void> SendNotifier::sendLoop(std::string sessionId) {
  const std::int64_t start = nowMillis();
  update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
    SendSessionState next = s;
    next.startTime = start;
    return next;
  });
  const std::size_t workers = _services.uploads->uploadIsolateCount();
  kLog.info("Sending files using " + std::to_string(workers) + " concurrent isolates");
  if (workers == 0) {
    // Nothing would take the files: without this the session would end finished with every
    // accepted file unsent.
    kLog.warning(kNoUploadWorker);
    // Only files with a token become failed, while skipped ones keep their status. finish() then
    // finds the failures and ends the session with errors.
    update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
      SendSessionState next = s;
      for (const auto& [id, file] : s.files) {
        if (tokenOf(sessionId, id))
          next = next.withFileStatus(id, FileStatus::failed, kNoUploadWorker);
      }
      return next;
    });
    finish(sessionId);
    co_return;
  }

  // The position of the next file to take: each file is read from the session as it is taken,
  // so that the entries a finished file replaces are freed, and no list of ids is held.
  auto next = std::make_shared<std::size_t>(0);

  // Each loop reports its end here; the session is done when all have. Loop i uploads on
  // worker i % workers.
  platform::AsyncStream<int> ended;
  // Two workers give 16 loops: the even indexes upload on worker 0 and the odd ones on worker 1,
  // eight each.
  const std::size_t loops = workers * kUploadsPerWorker;
  for (std::size_t index = 0; index < loops; ++index) {
    platform::StreamSink<int> sink = ended.sink();
    // Captures nothing and takes everything as parameters, which are copied into the coroutine's
    // frame; captures would vanish with the lambda at the end of this round.
    auto worker = [](SendNotifier* self, std::shared_ptr<std::size_t> next, int workerIndex,
                     std::string id) -> asio::awaitable<void> {
      while (true) {
        const SendSessionState* session = self->find(id);
        if (!session || *next >= session->files.size()) co_return;
        // There is no suspension between the test and the step of the counter, so loops sharing
        // one thread do not take the same file twice. The record is copied because the state is
        // replaced while the upload runs.
        SendingFile file = session->files.nth((*next)++)->second;
        try {
          co_await self->sendFile(std::move(file), false, workerIndex, id);
        } catch (const std::exception& e) {
          kLog.warning("Error in the send loop", e.what());
        }
      }
    };
    const int workerIndex = static_cast<int>(index % workers);
    // The handler reports on a normal end and on an exception alike, so the count below is reached
    // in both cases.
    asio::co_spawn(_services.executor, worker(this, next, workerIndex, sessionId),
                   [sink, index](std::exception_ptr) { sink.add(static_cast<int>(index)); });
  }
  for (std::size_t done = 0; done < loops; ++done) {
    std::optional<int> one = co_await ended.next();
    if (!one) break;
  }
  // Also called when the session was cancelled meanwhile; finish() deals with a session that is
  // gone or no longer sending.
  finish(sessionId);
}

// Uploads one file and waits for its end. True means this file is dealt with, which includes a
// file without a token and a failed upload. False means the session was not in a state to send, or
// that this retry was the last open file and ended the session.
asio::awaitable<bool> SendNotifier::sendFile(SendingFile file, bool retry, int isolateIndex,
                                             std::string sessionId) {
  const std::optional<std::string_view> accepted = tokenOf(sessionId, file.file.id);
  if (!accepted) co_return true;
  // Copied because the view points into the session's tokens, which a cancel may drop while the
  // upload is running.
  const std::string token(*accepted);
  const SendSessionState* session = find(sessionId);
  // A session that ended with errors is let through for the sake of retries. After a cancel by the
  // receiver, files not yet taken stop here without being offered to a worker.
  if (!session || (session->status != SessionStatus::sending &&
                   session->status != SessionStatus::finishedWithErrors)) {
    co_return false;
  }
  // Copies, since the updates below replace the state that session points into.
  const std::optional<std::string> remoteSessionId = session->remoteSessionId;
  const common::Device target = session->target;
  const std::string fileId = file.file.id;

  if (retry) {
    kLog.info("Retrying " + file.file.fileName);
    update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
      // Puts the session back to sending, without which finish() would only repeat the old status.
      SendSessionState next = s.withFileStatus(fileId, FileStatus::queue);
      next.status = SessionStatus::sending;
      return next;
    });
  } else {
    kLog.info("Sending " + file.file.fileName);
  }

  const IsolateHttpUploadAction action{
      .isolateIndex = isolateIndex,
      .sessionId = remoteSessionId,
      .token = token,
      .fileId = fileId,
      .path = file.path,
      .bytes = file.bytes,
      .mime = std::string(file.file.lookupMime()),
      .size = file.file.size,
      .target = target,
  };
  std::optional<std::string> errorMessage;
  std::optional<SendingTask> task;
  std::exception_ptr failure;
  // Covers both a worker that refuses the upload at once and a stream that fails later; either one
  // marks this file as failed.
  try {
    IsolateHttpUploadActionResult result = _services.uploads->upload(action);
    task = SendingTask{.isolateIndex = isolateIndex, .taskId = result.taskId};
    // The file reads as sending once its upload is handed over: one change, not two.
    update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
      SendSessionState next = s.withFileStatus(fileId, FileStatus::sending);
      // Listed so that a cancel can find the upload. There is no suspension between the upload
      // call and this entry, so no other coroutine on this thread runs in between.
      std::vector<SendingTask> tasks = s.sendingTasks.value_or(std::vector<SendingTask>{});
      tasks.push_back(*task);
      next.sendingTasks = std::move(tasks);
      return next;
    });
    // The stream closes after a successful upload, which ends the loop; a failed one throws out of
    // next().
    while (std::optional<double> value = co_await result.progress->next()) {
      _services.progress->setProgress(fileId, sessionId, *value);
    }
    _services.progress->setProgress(fileId, sessionId, 1.0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    errorMessage = humanErrorMessage(failure);
    kLog.warning("Error while sending file " + file.file.fileName,
                 redactSecrets(common::describeException(failure)), common::currentStackTrace());
  }

  // The task leaves the list whatever the outcome, so a later cancel does not address an upload
  // that has ended. If the session was closed during the wait, this does nothing.
  update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
    SendSessionState next = s;
    if (task && next.sendingTasks) {
      std::erase(*next.sendingTasks, *task);
    }
    return errorMessage ? next.withFileStatus(fileId, FileStatus::failed, errorMessage)
                        : next.withFileStatus(fileId, FileStatus::finished);
  });
  // Only a failed file is sent again: a sent one's token goes now, so that the tokens of a
  // large session do not all stay until it is closed.
  if (!errorMessage) {
    // A further call for a sent file finds no token and returns true without uploading it again.
    const auto tokens = _tokens.find(sessionId);
    const std::optional<std::size_t> position = filePosition(sessionId, fileId);
    if (tokens != _tokens.end() && position) tokens->second.erase(*position);
  }

  // A retry runs outside sendLoop, so nobody else would end the session. With two retries under
  // way, the first to end still sees an open file and leaves the finishing to the second.
  if (retry) {
    if (const SendSessionState* after = find(sessionId)) {
      std::vector<FileStatus> statuses;
      for (const auto& [id, f] : after->files) statuses.push_back(f.status);
      if (common::isFinishedOrError(statuses)) {
        finish(sessionId);
        co_return false;
      }
    }
  }
  co_return true;
}

// Settles a session once no upload is left. One that is still sending gets its status from its
// files; any other keeps the status it has, and that one is reported.
void SendNotifier::finish(const std::string& sessionId) {
  const SendSessionState* session = find(sessionId);
  if (!session) return;
  if (session->status != SessionStatus::sending) {
    syncChatSessionStatus(sessionId, session->status);
    kLog.info("Transfer was canceled.");
    return;
  }
  bool anyFailed = false;
  // Skipped files do not count as failures: a session where some were declined and the rest
  // arrived ends as finished.
  for (const auto& [id, file] : session->files) anyFailed |= file.status == FileStatus::failed;
  const SessionStatus status =
      anyFailed ? SessionStatus::finishedWithErrors : SessionStatus::finished;
  // Reported before the session can be closed below, because closing erases the callback and the
  // chat mark that the report looks up.
  syncChatSessionStatus(sessionId, status);
  // The session stays in the state along with the tokens of its failed files, which is what makes
  // sending them again possible.
  if (anyFailed) {
    const std::int64_t end = nowMillis();
    update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
      SendSessionState next = s;
      next.status = status;
      next.endTime = end;
      return next;
    });
    kLog.info("Transfer finished with errors.");
    return;
  }
  closeSession(sessionId);
  kLog.info("Transfer finished and session removed.");
}

// Stops the uploads and a waiting offer, tells the receiver, reports the end and removes the
// session. None of it waits for the receiver: the notice runs on its own and its failure is only
// logged.
void SendNotifier::cancelSession(const std::string& sessionId) {
  const SendSessionState* session = find(sessionId);
  if (!session) return;
  // The pointer would not survive a change of the state, while the notice still needs the target
  // and the remote id.
  const SendSessionState copy = *session;
  cancelRunningRequests(copy);
  // A request still waiting for the receiver's answer would otherwise wait for ever.
  if (auto pending = _pendingRequests.find(sessionId); pending != _pendingRequests.end()) {
    pending->second.cancel();
  }

  try {
    http::RequestOptions call;
    call.method = "POST";
    common::QueryParameters query;
    // Before the offer is answered, and with a legacy receiver, there is no remote id and the
    // notice goes without one.
    if (copy.remoteSessionId) query.emplace_back("sessionId", *copy.remoteSessionId);
    call.url = common::target(common::ApiRoute::cancel, copy.target, query);
    call.expectedFingerprint = pinnedFingerprint(copy.target);
    auto notify = [](std::shared_ptr<common::PeerHttpClient> client,
                     http::RequestOptions options) -> asio::awaitable<void> {
      co_await client->request(std::move(options));
    };
    asio::co_spawn(_services.executor,
                   notify(_services.httpClients().discoveryClient, std::move(call)),
                   [](std::exception_ptr error) {
                     if (error) {
                       kLog.warning("Error while canceling session",
                                    redactSecrets(common::describeException(error)));
                     }
                   });
  } catch (const std::exception& e) {
    kLog.warning("Error while canceling session", e.what());
  }

  syncChatSessionStatus(sessionId, SessionStatus::canceledBySender);
  closeSession(sessionId);
}

// Unlike cancelSession it keeps the session, with its end time, so that the status can still be
// read. No notice is sent, as the receiver is the one who cancelled.
void SendNotifier::cancelSessionByReceiver(const std::string& sessionId) {
  const SendSessionState* session = find(sessionId);
  if (!session) return;
  cancelRunningRequests(*session);
  const std::int64_t end = nowMillis();
  update(sessionId, [&](const SendSessionState& s) -> std::optional<SendSessionState> {
    SendSessionState next = s;
    next.status = SessionStatus::canceledByReceiver;
    next.endTime = end;
    return next;
  });
  syncChatSessionStatus(sessionId, SessionStatus::canceledByReceiver);
}

// The remote id, the caller's address and the sending status must all match; otherwise nothing
// changes and the result is false.
bool SendNotifier::cancelByReceiverRequest(const std::string& remoteSessionId,
                                           const std::string& callerIp) {
  for (const auto& [id, session] : state()) {
    if (session.remoteSessionId == remoteSessionId && session.target.ip == callerIp &&
        session.status == SessionStatus::sending) {
      // Copied because id refers to an entry of the map that the cancel replaces. For the same
      // reason the loop is left right after it.
      const std::string localId = id;
      cancelSessionByReceiver(localId);
      return true;
    }
  }
  return false;
}

// None when the session or file is unknown, when the receiver did not accept the file, and when it
// has already been sent.
std::optional<std::string_view> SendNotifier::tokenOf(const std::string& sessionId,
                                                      const std::string& fileId) const {
  const auto tokens = _tokens.find(sessionId);
  if (tokens == _tokens.end()) return std::nullopt;
  const std::optional<std::size_t> position = filePosition(sessionId, fileId);
  return position ? tokens->second.at(*position) : std::nullopt;
}

// The position is both the file's place in the session and its token's slot, so the order of a
// session's files must stay as it was when the answer was read.
std::optional<std::size_t> SendNotifier::filePosition(const std::string& sessionId,
                                                      const std::string& fileId) const {
  const SendSessionState* session = find(sessionId);
  return session ? session->files.positionOf(fileId) : std::nullopt;
}

// Removes all that is kept for a session and reports nothing itself, so callers report the end
// first.
void SendNotifier::closeSession(const std::string& sessionId) {
  const SendSessionState* session = find(sessionId);
  if (!session) return;
  // Read before the removal below, after which session points to nothing.
  const SessionStatus status = session->status;
  _terminalStatusCallbacks.erase(sessionId);
  _chatSessionIds.erase(sessionId);
  _tokens.erase(sessionId);
  _services.progress->removeSession(sessionId);
  setState(removeSession(state(), sessionId));
  if (status == SessionStatus::finished && _services.delegate->sendMode() == SendMode::single) {
    _services.delegate->clearSelection();
  }
}

// Reports a status to two independent listeners: the chat, if the session was registered there,
// and the caller's callback. An exception from either is logged, so the caller's own steps still
// follow.
void SendNotifier::syncChatSessionStatus(const std::string& sessionId, SessionStatus status) {
  if (_chatSessionIds.contains(sessionId)) {
    try {
      const SendSessionState* ended = find(sessionId);
      _services.delegate->finalizeOutgoingSession(sessionId, status,
                                                  ended ? ended->files : SendingFiles{});
      // Looked up again, as the delegate has run in between and may have changed the state.
      const SendSessionState* session = find(sessionId);
      if (const auto reason =
              sendFailureText(status, session ? session->errorMessage : std::nullopt, t()))
        _services.ui->showMessage(UiMessageKind::error, *reason);
    } catch (const std::exception& e) {
      kLog.warning("Could not finalise the outgoing session in chat", e.what());
    }
  }
  // The entry is left in place, so a session that ends with errors and is then retried reports its
  // next end as well; closeSession removes it.
  auto it = _terminalStatusCallbacks.find(sessionId);
  if (it == _terminalStatusCallbacks.end()) return;
  const TerminalStatusCallback callback = it->second;
  // Read now, because the caller may close the session as soon as this returns.
  const std::optional<std::string> error = currentErrorMessage(sessionId);
  try {
    asio::co_spawn(
        _services.executor, callback(sessionId, status, error), [](std::exception_ptr failure) {
          if (failure) {
            kLog.warning("Terminal status callback failed", common::describeException(failure));
          }
        });
  } catch (const std::exception& e) {
    kLog.warning("Terminal status callback failed", e.what());
  }
}

// The session's own error comes first, then that of the first file that has one. With a blank
// session error, no error on file 1 and "[500] Disk full" on file 2, the result is the last.
std::optional<std::string> SendNotifier::currentErrorMessage(const std::string& sessionId) const {
  const SendSessionState* session = find(sessionId);
  if (!session) return std::nullopt;
  if (holdsText(session->errorMessage)) return session->errorMessage;
  for (const auto& [id, file] : session->files) {
    if (holdsText(file.errorMessage)) return file.errorMessage;
  }
  return std::nullopt;
}

// Only asks the workers to stop. Each task stays listed until its own sendFile sees the stream end
// and removes it.
void SendNotifier::cancelRunningRequests(const SendSessionState& session) {
  if (!session.sendingTasks) return;
  for (const SendingTask& task : *session.sendingTasks) {
    _services.uploads->cancel(
        IsolateHttpUploadCancelAction{.isolateIndex = task.isolateIndex, .taskId = task.taskId});
  }
}

}  // namespace zt::app
