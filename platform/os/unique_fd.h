#pragma once
// Owns one file descriptor and closes it when destroyed; moves hand the ownership on.

#include <unistd.h>

#include <utility>

namespace zt::platform::os {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : _fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return _fd; }
  explicit operator bool() const { return _fd >= 0; }
  int release() { return std::exchange(_fd, -1); }
  // Closes the one held (if any) and takes fd.
  void reset(int fd = -1) {
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
  }
  // Closes now, so that a failing close (a delayed write error) is seen.
  int close() { return ::close(release()); }

 private:
  int _fd = -1;
};

}  // namespace zt::platform::os
