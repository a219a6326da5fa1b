// The TLS half of the client's exchanges, compiled apart from the plain one.
#include <boost/beast/ssl.hpp>

#include "platform/http/client_exchange.h"

namespace zt::platform::http::detail {

asio::awaitable<Outcome> exchange(TlsStream& stream, ClientConnection& connection, const Url& url,
                                  const RequestOptions& options, BodyReader& body,
                                  RequestState& state) {
  Exchange<TlsStream> exchange(stream, connection, url, options, body, state);
  co_return co_await exchange.run();
}

}  // namespace zt::platform::http::detail
