// The TLS half of the server's connections, compiled apart from the plain one.
#include "platform/http/server_connection.h"

namespace zt::platform::http::detail {

void serveTls(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string address) {
  using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;
  auto connection = std::make_shared<TlsConnection>(server, std::move(socket), std::move(address));
  asio::co_spawn(server->executor, TlsConnection::serve(std::move(connection)), asio::detached);
}

}  // namespace zt::platform::http::detail
