#include "platform/os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/os/unique_fd.h"

extern char** environ;

namespace zt::platform::os {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr auto kExitPoll = std::chrono::milliseconds(5);
constexpr auto kOutputGrace = std::chrono::milliseconds(100);

[[noreturn]] void throwErrno(const char* what, int err = errno) {
  throw std::system_error(err, std::system_category(), what);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("Cannot create a pipe");
  return {fds[0], fds[1]};
}

class SpawnActions {
 public:
  SpawnActions() {
    if (int err = ::posix_spawn_file_actions_init(&_actions)) throwErrno("Cannot spawn", err);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&_actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &_actions; }

 private:
  posix_spawn_file_actions_t _actions;
};

// Reads what is there; false once the writer has closed its end.
bool drain(int fd, std::string* into) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (into) into->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// The read ends of the two output pipes; closed when the last holder lets go.
struct Streams {
  int out = -1;
  int err = -1;
  bool outOpen = true;
  bool errOpen = true;

  Streams(int o, int e) : out(o), err(e) {}
  ~Streams() {
    ::close(out);
    ::close(err);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  bool open() const { return outOpen || errOpen; }

  // Waits at most `timeout` (-1: without limit) for output, then takes what came.
  void pump(std::chrono::milliseconds timeout, std::string* output, std::string* errorOutput) {
    pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) throwErrno("Cannot wait for a program's output");
    if (ready <= 0) return;
    if (outOpen && fds[0].revents) outOpen = drain(out, output);
    if (errOpen && fds[1].revents) errOpen = drain(err, errorOutput);
  }
};

// The exit status once the program has ended, without waiting.
bool reaped(pid_t pid, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done == 0) return false;
    if (errno != EINTR) return true;  // not our child any more: nothing left to wait for
  }
}

// What is still running keeps its pipes drained (a full pipe, or a closed one, would stall or
// kill it) and is reaped when it ends (pid 0: already reaped).
void finishInBackground(pid_t pid, std::shared_ptr<Streams> streams) {
  std::thread([pid, streams = std::move(streams)] {
    while (streams->open()) streams->pump(std::chrono::milliseconds(-1), nullptr, nullptr);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  if (argv.empty()) throw std::invalid_argument("No program to run");
  Pipe out = makePipe();
  UniqueFd outRead(out.read), outWrite(out.write);
  Pipe err = makePipe();
  UniqueFd errRead(err.read), errWrite(err.write);
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);

  SpawnActions actions;
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                                 0)) {
    throwErrno("Cannot spawn", e);
  }
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO)) {
    throwErrno("Cannot spawn", e);
  }
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO)) {
    throwErrno("Cannot spawn", e);
  }
  // Sockets and files of ours without close-on-exec must not live on in an opened program.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)) {
    throwErrno("Cannot spawn", e);
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (int e = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ)) {
    throw std::system_error(e, std::system_category(), "Cannot start " + argv.front());
  }
  outWrite.close();
  errWrite.close();

  auto streams = std::make_shared<Streams>(outRead.release(), errRead.release());
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<std::chrono::steady_clock::time_point> exitedAt;
  int status = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!exitedAt && reaped(pid, &status)) {
      exitedAt = now;
      result.finished = true;
      if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    // A program it started may hold the pipes open for much longer: that is not waited for.
    if (exitedAt && (!streams->open() || now - *exitedAt > kOutputGrace)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) break;
    const auto step = std::min<std::chrono::milliseconds>(kExitPoll, left);
    if (streams->open()) {
      streams->pump(step, &result.output, &result.errorOutput);
    } else {
      std::this_thread::sleep_for(step);
    }
  }
  if (streams->open() || !result.finished) {
    finishInBackground(result.finished ? 0 : pid, std::move(streams));
  }
  return result;
}

}  // namespace zt::platform::os
