#pragma once
// A listener on 127.0.0.1 whose accept queue is full: the kernel drops further connection
// attempts, so a connect to it neither completes nor fails (a peer that has gone silent).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zt::testing {

class FullBacklogListener {
 public:
  FullBacklogListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(_listener, 0) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(_listener);
      throw std::runtime_error("Cannot listen on 127.0.0.1");
    }
    _port = ntohs(address.sin_port);
    // Queue connections until one more attempt stays pending.
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      _fillers.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&wait, 1, 300) == 0) return;
    }
    release();
    throw std::runtime_error("The accept queue never filled");
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  ~FullBacklogListener() { release(); }

  std::uint16_t port() const { return _port; }

 private:
  void release() {
    for (const int fd : _fillers) ::close(fd);
    _fillers.clear();
    if (_listener >= 0) ::close(_listener);
    _listener = -1;
  }

  int _listener = -1;
  std::uint16_t _port = 0;
  std::vector<int> _fillers;
};

}  // namespace zt::testing
