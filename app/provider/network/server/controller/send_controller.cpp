/*
 * Serves the browser share: a page with its script and texts, a request that creates a session,
 * and the downloads that session allows. The handlers look up the share in the server state, which
 * they change only by handing setState a modified copy. Prepare-download stores a session under
 * the caller's address with a response handler in it, and clearing that handler is what marks the
 * session accepted. Downloads are refused until then, so prepare-download has to come first. A
 * state pointer must not be relied on after a co_await, because the state may be replaced
 * meanwhile.
 */
#include "app/provider/network/server/controller/send_controller.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <memory>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/server/check_pin.h"
#include "app/provider/network/server/controller/web_texts.h"
#include "app/provider/network/server/request_ext.h"
#include "common/model/api_route.h"
#include "common/model/dto/info_dto.h"
#include "common/model/protocol_version.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

namespace {
constexpr std::string_view kErrorPage = "assets/web/error-403.html";
// Upper bound in bytes for one read from disk, so a large file is never held whole in memory while
// it is sent.
constexpr std::size_t kDownloadPiece = 1'048'576;

// The characters that stay as they are in a URI component. The explicit ranges keep the test to
// ASCII whatever the locale, so each byte of a multi-byte character gets escaped.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}
}  // namespace

// Works byte by byte: "a/b c.txt" gives "a-b%20c.txt". A double quote in the name becomes %22 and
// therefore cannot end the quoted value early.
std::string contentDisposition(const std::string& fileName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : fileName) {
    // The unsigned cast matters where char is signed: a byte above 0x7F would otherwise be
    // negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch == '/' ? '-' : ch);
    if (isUnreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High half first, then low: a space is 0x20, so the digits are 2 and 0.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return "attachment; filename=\"" + encoded + "\"";
}

// The handlers capture this, so the controller has to outlive the routes. The device values are
// captured by copy and stay as they were at installation.
void SendController::installRoutes(const std::string& fingerprint,
                                   std::optional<std::string> deviceModel,
                                   common::DeviceType deviceType,
                                   SimpleServerRouteBuilder& routes) {
  const Bound bound{fingerprint, std::move(deviceModel), deviceType};
  routes.get("/", [this](http::HttpRequest& q, http::HttpResponse& r) {
    return pageHandler(q, r, "assets/web/index.html", std::string(kHtmlContentType));
  });
  routes.get("/main.js", [this](http::HttpRequest& q, http::HttpResponse& r) {
    return pageHandler(q, r, "assets/web/main.js", "text/javascript; charset=utf-8");
  });
  routes.get("/i18n.json",
             [this](http::HttpRequest& q, http::HttpResponse& r) { return textsHandler(q, r); });
  routes.addRoute(common::ApiRoute::prepareDownload,
                  [this, bound](http::HttpRequest& q, http::HttpResponse& r) {
                    return prepareDownloadHandler(q, r, bound);
                  });
  routes.addRoute(common::ApiRoute::download, [this](http::HttpRequest& q, http::HttpResponse& r) {
    return downloadHandler(q, r);
  });
}

// The path and content type are taken by value because the coroutine still needs them after the
// route lambda that passed them has returned.
asio::awaitable<void> SendController::pageHandler(http::HttpRequest&, http::HttpResponse& response,
                                                  std::string asset, std::string contentType) {
  const AssetReader readAsset = [this](std::string_view path) { return _delegate.readAsset(path); };
  const ServerState* state = _utils.getStateOrNull();
  if (!state || !state->webSendState) {
    co_await respondAsset(response, 403, kErrorPage, readAsset);
    co_return;
  }
  co_await respondAsset(response, 200, asset, readAsset, contentType);
}

asio::awaitable<void> SendController::textsHandler(http::HttpRequest&,
                                                   http::HttpResponse& response) {
  const ServerState* state = _utils.getStateOrNull();
  if (!state || !state->webSendState) {
    co_await respondMessage(response, 403, "Web send not initialized.");
    co_return;
  }
  json::Json texts = webTexts(t());
  co_await respondJson(response, 200, std::move(texts));
}

// Reads the state afresh and requires that one exists; both callers have checked this just before.
// Only the inner file description of each entry goes out, keyed by file id, not its path or bytes.
json::Json SendController::shareDescription(const Bound& bound,
                                            const std::string& sessionId) const {
  const ServerState& state = _utils.getState();
  common::InfoDto info{.alias = state.alias,
                       .version = std::string(common::kProtocolVersion),
                       .deviceModel = bound.deviceModel,
                       .deviceType = bound.deviceType,
                       .fingerprint = bound.fingerprint,
                       .download = true};
  json::Json infoJson = json::toJson(info);
  if (state.avatarBase64) infoJson["avatarBase64"] = *state.avatarBase64;
  json::Json files = json::Json::object();
  if (state.webSendState) {
    for (const auto& [id, file] : state.webSendState->files) files[id] = json::toJson(file.file);
  }
  return json::Json{{"info", infoJson}, {"sessionId", sessionId}, {"files", files}};
}

asio::awaitable<void> SendController::prepareDownloadHandler(http::HttpRequest& request,
                                                             http::HttpResponse& response,
                                                             Bound bound) {
  const ServerState* state = _utils.getStateOrNull();
  if (!state || !state->webSendState) {
    co_await respondMessage(response, 403, "Web send not initialized.");
    co_return;
  }
  const std::string address = ip(request);
  if (const auto sessionId = request.queryParameter("sessionId")) {
    const auto it = state->webSendState->sessions.find(*sessionId);
    // A page that already has an accepted session gets the list again without a PIN or a new
    // decision. An unknown id, a pending session or another address falls through to a new
    // request.
    if (it != state->webSendState->sessions.end() && !it->second.responseHandler &&
        it->second.ip == address) {
      json::Json description = shareDescription(bound, *sessionId);
      co_await respondJson(response, 200, std::move(description));
      co_return;
    }
  }
  // The PIN and the attempts handle are copied out because checkPin may suspend, after which the
  // state pointer may be stale.
  const std::optional<std::string> pin = state->webSendState->pin;
  const auto attempts = state->webSendState->pinAttempts;
  if (!co_await checkPin(pin, *attempts, request, response)) co_return;

  auto decision = std::make_shared<WebSendDecision>();
  // The address doubles as session id, so there is one session per address and a new request
  // replaces the earlier one.
  const WebSendSession session{.sessionId = address,
                               .responseHandler = decision,
                               .ip = address,
                               .deviceInfo = deviceInfo(request)};
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    // The share may have been switched off during the PIN check; then nothing is inserted and the
    // check below answers 403.
    if (next.webSendState) next.webSendState->sessions.insert_or_assign(address, session);
    return next;
  });
  const ServerState* now = _utils.getStateOrNull();
  if (!now || !now->webSendState) {
    co_await respondMessage(response, 403, "Web send not initialized.");
    co_return;
  }
  if (!now->webSendState->autoAccept) {
    // Waits until the user decides; the timer is only a wake-up, cancelled by the decision.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    // The latest possible time means the timer does not run out by itself; only a cancel ends the
    // wait.
    timer->expires_at(asio::steady_timer::time_point::max());
    // Empty until the user decides. It is shared with the listener, which may run after or before
    // the wait begins.
    auto accepted = std::make_shared<std::optional<bool>>();
    decision->listen([timer, accepted](bool value) {
      *accepted = value;
      timer->cancel();
    });
    boost::system::error_code error;
    // A decision made already has cancelled the timer before anyone waited, and a wait begun now
    // would not end, hence the test. The cancel finishes the wait with an error, which
    // redirect_error stores instead of throwing.
    if (!*accepted) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
    // Anything but an explicit yes counts as a refusal, including a wait that ended without a
    // decision.
    if (accepted->value_or(false) != true) {
      _utils.setState([&](const ServerState& current) {
        ServerState next = current;
        if (next.webSendState) next.webSendState->sessions.erase(address);
        return next;
      });
      co_await respondMessage(response, 403, "File transfer rejected.");
      co_return;
    }
  }
  // Dropping the handler accepts the session; with autoAccept this happens straight after the
  // insert. The state is copied again here because it may have changed during the wait.
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    if (next.webSendState) {
      next.webSendState = updateSession(*next.webSendState, address, [](WebSendSession s) {
        s.responseHandler.reset();
        return s;
      });
    }
    return next;
  });
  json::Json description = shareDescription(bound, address);
  co_await respondJson(response, 200, std::move(description));
}

asio::awaitable<void> SendController::downloadHandler(http::HttpRequest& request,
                                                      http::HttpResponse& response) {
  const auto sessionId = request.queryParameter("sessionId");
  if (!sessionId) {
    co_await respondMessage(response, 400, "Missing sessionId.");
    co_return;
  }
  const ServerState* state = _utils.getStateOrNull();
  const WebSendState* share = state && state->webSendState ? &*state->webSendState : nullptr;
  // Without a share the iterator is only a placeholder; the !share test below comes first so that
  // it is never compared.
  const auto session = share ? share->sessions.find(*sessionId) : decltype(share->sessions.end()){};
  // The session must exist, be accepted and belong to the calling address. All failures get the
  // same answer.
  if (!share || session == share->sessions.end() || session->second.responseHandler ||
      session->second.ip != ip(request)) {
    co_await respondMessage(response, 403, "Invalid sessionId.");
    co_return;
  }
  const auto fileId = request.queryParameter("fileId");
  if (!fileId) {
    co_await respondMessage(response, 400, "Missing fileId.");
    co_return;
  }
  const auto found = share->files.find(*fileId);
  if (found == share->files.end()) {
    co_await respondMessage(response, 403, "Invalid fileId.");
    co_return;
  }
  // Copied because the writes below suspend, and a state change would invalidate the iterator into
  // the files.
  const WebSendFile file = found->second;
  response.setStatus(200);
  response.headers().set("content-type", "application/octet-stream");
  response.headers().set("content-disposition", contentDisposition(file.file.fileName));
  // Content held in memory is sent in one write and takes precedence over a path.
  if (file.bytes) {
    co_await response.beginStream(file.bytes->size());
    co_await response.write(
        std::string_view(reinterpret_cast<const char*>(file.bytes->data()), file.bytes->size()));
    co_await response.end();
    co_return;
  }
  // Opened at the end so that tellg gives the length, which beginStream needs before the first
  // byte.
  std::ifstream in(file.path.value_or(""), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("Shared file cannot be read");
  const auto length = static_cast<std::uint64_t>(in.tellg());
  // Back to the start; otherwise the first read would find nothing.
  in.seekg(0);
  co_await response.beginStream(length);
  std::string piece(kDownloadPiece, '\0');
  // A file of 2,500,000 bytes goes out as 1,048,576, 1,048,576 and 402,848. The short read ends
  // the loop after its bytes are written; an exact multiple or an empty file ends at n == 0.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    co_await response.write(std::string_view(piece.data(), n));
  }
  co_await response.end();
}

}  // namespace zt::app
