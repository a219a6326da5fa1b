/*
 * Turns one HttpUploadRequest into a PostStreamRequest and waits until the client has posted it;
 * the request is taken by value, so its body, progress callback and cancel token are moved on
 * rather than copied.
 */
#include "common/src/task/upload/http_upload_service.h"

#include "common/model/api_route.h"
#include "common/src/isolate/isolate_http_client_collection.h"

namespace zt::common {

asio::awaitable<void> HttpUploadService::upload(HttpUploadRequest r) {
  PostStreamRequest request;
  request.uri = target(ApiRoute::upload, r.target);
  if (r.sessionId) request.query.emplace_back("sessionId", *r.sessionId);
  request.query.emplace_back("fileId", r.fileId);
  request.query.emplace_back("token", r.token);
  request.headers.emplace_back("Content-Length", std::to_string(r.size));
  // An empty mime is sent as application/octet-stream, so the header never goes out blank.
  request.headers.emplace_back("Content-Type",
                               r.mime.empty() ? std::string("application/octet-stream") : r.mime);
  request.body = std::move(r.body);
  request.onProgress = std::move(r.onProgress);
  request.cancel = std::move(r.cancel);
  if (r.target.https && !r.target.fingerprint.empty()) {
    request.expectedFingerprint = r.target.fingerprint;
  }
  request.stallTimeout = _stallTimeout;
  co_await _client->postStream(std::move(request));
}

// The service keeps the client and the stall timeout read here for its whole life.
std::shared_ptr<HttpUploadService> makeHttpUploadService(platform::state::Ref& ref) {
  return std::make_shared<HttpUploadService>(ref.read(httpProvider).longLivedClient,
                                             ref.read(uploadStallTimeoutProvider));
}

}  // namespace zt::common
