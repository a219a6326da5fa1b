/*
 * Builds the UI side's two HTTP clients and the hooks that feed the HTTP log. computeHttpClients
 * collects the time-out, the identity and the log service from the provider container and passes
 * them to makeHttpClients, which gives the hooks to the second client only. Each hook turns one
 * event into one text, with its URL or error redacted, and appends it to the log service, which
 * the hooks hold by reference.
 */
#include "app/provider/network/http_client/http_provider.h"

#include <chrono>

#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/settings_provider.h"
#include "common/model/api_route.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/src/isolate/redact.h"
#include "common/util/logger.h"
#include "platform/http/http_error.h"
#include "platform/http/url.h"

namespace zt::app {

namespace http = platform::http;

namespace {

// An answer without a Content-Type counts as binary and is logged by size alone. The match is
// case-sensitive; "application/json; charset=utf-8" passes through the search for "json".
bool isTextType(const std::optional<std::string>& contentType) {
  if (!contentType) return false;
  return contentType->starts_with("text/") || contentType->find("json") != std::string::npos ||
         contentType->find("xml") != std::string::npos;
}

// The prepare-upload answer hands out the upload tokens.
bool carriesUploadTokens(const std::string& url) {
  return http::splitTarget(url).path == common::apiRoutePath(common::ApiRoute::prepareUpload);
}

// The token check has to come first: a textual answer would otherwise be logged whole by the next
// step. A binary body of 2048 bytes becomes "<2048 bytes>", an empty one "null".
std::string bodyText(const http::Response& response) {
  if (carriesUploadTokens(response.url)) return "<redacted>";
  if (isTextType(response.headers.get("Content-Type"))) return response.body;
  if (response.body.empty()) return "null";
  return "<" + std::to_string(response.body.size()) + " bytes>";
}

}  // namespace

common::HttpInterceptor httpLogInterceptor(HttpLogsService& service) {
  common::HttpInterceptor hooks;
  hooks.onRequest = [&service](const http::RequestOptions& request) {
    service.addLog("HTTP Request: " + request.method + " " + common::redactSecrets(request.url));
  };
  hooks.onResponse = [&service](const std::string& method, const http::Response& response) {
    service.addLog("HTTP Response: " + method + " " + common::redactSecrets(response.url) +
                   " returned " + std::to_string(response.status) +
                   " with body: " + bodyText(response));
  };
  // The whole error text goes through the redaction, since an error may quote the URL it failed
  // on.
  hooks.onError = [&service](const std::exception_ptr& error) {
    service.addLog(common::redactSecrets(common::describeException(error)));
  };
  return hooks;
}

HttpClientCollection makeHttpClients(boost::asio::any_io_executor executor,
                                     std::chrono::milliseconds discoveryTimeout,
                                     const platform::crypto::StoredSecurityContext& identity,
                                     std::optional<common::HttpInterceptor> longLivedHooks) {
  return HttpClientCollection{common::createHttpClient(executor, discoveryTimeout, identity),
                              common::createHttpClient(executor, common::kLongLivedTimeout,
                                                       identity, std::move(longLivedHooks))};
}

HttpClientCollection computeHttpClients(platform::state::ViewRef& ref) {
  // The selector narrows the watch to this one field, so changes to other settings do not rebuild
  // the clients and drop their connections.
  const std::int64_t discoveryTimeout =
      ref.watch(settingsProvider, [](const SettingsState& s) { return s.discoveryTimeout; });
  // The stored identity; replace by the security provider's value once it exists.
  const platform::crypto::StoredSecurityContext context =
      ref.read(persistenceProvider).get().securityContext();
  HttpLogsService& logs = ref.notifier(httpLogsProvider);
  return makeHttpClients(ref.container().home().executor(),
                         std::chrono::milliseconds(discoveryTimeout), context,
                         httpLogInterceptor(logs));
}

}  // namespace zt::app
