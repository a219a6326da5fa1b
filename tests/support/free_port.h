#pragma once
// A TCP port on 127.0.0.1 that is free now, for a test that must name its port before it binds.
// Taken below the system's ephemeral range (32768 and up on Linux): a port the system handed
// out for port 0 could go to another test's socket between this probe and the test's bind.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace zt::testing {

inline std::uint16_t freePort() {
  namespace asio = boost::asio;
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> range(20000, 32000);
  asio::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(range(random));
    asio::ip::tcp::acceptor probe(io);
    boost::system::error_code error;
    probe.open(asio::ip::tcp::v4(), error);
    if (!error) probe.bind({asio::ip::make_address("127.0.0.1"), port}, error);
    if (!error) return port;
  }
  throw std::runtime_error("No free port between 20000 and 32000");
}

}  // namespace zt::testing
