// The plain half of the client's exchanges, compiled apart from the TLS one.
#include "platform/http/client_exchange.h"

namespace zt::platform::http::detail {

asio::awaitable<Outcome> exchange(PlainStream& stream, ClientConnection& connection,
                                  const Url& url, const RequestOptions& options, BodyReader& body,
                                  RequestState& state) {
  Exchange<PlainStream> exchange(stream, connection, url, options, body, state);
  co_return co_await exchange.run();
}

}  // namespace zt::platform::http::detail
