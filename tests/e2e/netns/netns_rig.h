#pragma once
// Network namespaces for tests that multicast or scan: one namespace per host, each with a
// veth pair into a bridge namespace (the LAN), addresses 10.200.<net>.<host+1>/24 and a
// multicast route, so that nothing a host sends can leave the rig. Hosts run real instances
// (processes started with `ip netns exec`). Everything is removed in the destructor, and
// namespaces left behind by a crashed run are removed by the next one. Rigs run side by side
// (ctest -j, benches beside tests) without sharing anything.
//
//   if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
//   NetnsRig rig(2);
//   std::unique_ptr<Instance> a = rig.start(0, {host, "--config", dir, "--alias", "A"});

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zt::testing {

// Runs a command through the shell; its exit status.
inline int shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// One process in a namespace: we write its standard input, and a thread of ours keeps
// reading its standard output (so that it never blocks on a full pipe).
class Instance {
 public:
  Instance(pid_t pid, int input, int output)
      : _pid(pid), _input(input), _shared(std::make_shared<Shared>()) {
    // A line sent to a process that has ended must fail the test with that process's output,
    // not end the test program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    _reader = std::thread([output, shared = _shared] {
      char chunk[4096];
      while (true) {
        const ssize_t n = ::read(output, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard lock(shared->mutex);
        shared->text.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(output);
    });
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { stop(); }

  void send(const std::string& line) const {
    const std::string text = line + "\n";
    if (_input >= 0) (void)!::write(_input, text.data(), text.size());
  }

  // Everything it printed so far.
  std::string output() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->text;
  }
  // How often text occurs in the output.
  int count(const std::string& text) const {
    std::size_t from = 0;
    return countFrom(text, from);
  }
  // Looks at what arrived since it last looked only, and copies nothing: a process that prints
  // megabytes must not wait on a full pipe while the whole output is searched every 10 ms.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit, int times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t from = 0;
    int seen = 0;
    while ((seen += countFrom(text, from)) < times) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  pid_t pid() const { return _pid; }
  void signal(int number) const {
    if (_pid > 0) ::kill(_pid, number);
  }
  // Its exit code once it ended within limit (128 + the signal when a signal ended it), or
  // nothing while it still runs.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (_pid > 0) {
      int status = 0;
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _exitCode;
  }

  // "quit", then a kill when it has not ended within three seconds.
  void stop() {
    if (_pid > 0) {
      send("quit");
      for (int i = 0; i < 300 && _pid > 0; ++i) {
        if (::waitpid(_pid, nullptr, WNOHANG) == _pid)
          _pid = -1;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
      }
    }
    if (_input >= 0) ::close(_input);
    _input = -1;
    if (_reader.joinable()) _reader.join();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::string text;
  };
  // Occurrences of text starting at or after `from`, which moves past them to where the next
  // look may find one that is not whole yet.
  int countFrom(const std::string& text, std::size_t& from) const {
    std::lock_guard lock(_shared->mutex);
    const std::string& all = _shared->text;
    int n = 0;
    for (std::size_t at = all.find(text, from); at != std::string::npos;
         at = all.find(text, at + 1)) {
      ++n;
      from = at + 1;
    }
    if (all.size() >= text.size()) from = std::max(from, all.size() - text.size() + 1);
    return n;
  }
  pid_t _pid = -1;
  std::optional<int> _exitCode;
  int _input = -1;
  std::shared_ptr<Shared> _shared;
  std::thread _reader;
};

// A rig owns one of the subnets 10.200.<slot>.0/24 for its life, claimed by a lock on a file
// of kClaimFolder, and every name it makes (namespaces "ztr<slot>h<host>", "ztr<slot>br")
// carries the slot: rigs of any processes, or several in one process, never share a bridge,
// an address or a namespace name. The lock ends with its owner, however that ends, so
// namespaces of a slot whose lock is free are leftovers of a crashed run.
class NetnsRig {
 public:
  static constexpr const char* kPrefix = "ztr";
  static constexpr const char* kClaimFolder = "/run/zt-netns-rigs";
  static constexpr int kFirstSlot = 1;
  static constexpr int kLastSlot = 254;

  // Why namespaces cannot be used here, or nothing when they can.
  static std::optional<std::string> unavailable() {
    const std::string probe = std::string(kPrefix) + "probe" + std::to_string(::getpid());
    if (shell("ip netns add " + probe) != 0) {
      return "network namespaces are not permitted here (`ip netns add` failed; run as root)";
    }
    shell("ip netns del " + probe);
    return std::nullopt;
  }

  explicit NetnsRig(int hosts) {
    claimSlot();
    removeLeftovers();
    try {
      run("ip netns add " + bridgeNs());
      run("ip -n " + bridgeNs() + " link add br0 type bridge");
      run("ip -n " + bridgeNs() + " link set br0 up");
      for (int i = 0; i < hosts; ++i) addHost(i);
      waitForLinks();
    } catch (...) {
      teardown();
      ::close(_claim);
      throw;
    }
  }
  ~NetnsRig() {
    teardown();
    ::close(_claim);
  }

  NetnsRig(const NetnsRig&) = delete;
  NetnsRig& operator=(const NetnsRig&) = delete;

  int hosts() const { return _hosts; }
  std::string ns(int host) const { return tag() + "h" + std::to_string(host); }
  std::string address(int host) const { return addressOf(host + 1); }
  // An interface whitelist pattern that matches every address of the rig.
  std::string whitelist() const { return "10.200." + std::to_string(_net) + ".*"; }
  // The bridge's namespace.
  std::string bridgeNs() const { return tag() + "br"; }
  std::string subnet() const { return "10.200." + std::to_string(_net) + ".0/24"; }

  // Moves the calling thread into the host's namespace, and with it every thread it starts
  // from now on: a program run inside the test process then is that host. Nothing moves it
  // back, so it is for a process that runs one such program.
  void enter(int host) const {
    const std::string path = "/run/netns/" + ns(host);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!entered) throw std::runtime_error("cannot enter the namespace " + ns(host));
  }

  // Starts argv inside the host's namespace.
  std::unique_ptr<Instance> start(int host, const std::vector<std::string>& argv) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::dup2(fromChild[1], STDERR_FILENO);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      std::vector<std::string> full = {"ip", "netns", "exec", ns(host)};
      full.insert(full.end(), argv.begin(), argv.end());
      std::vector<char*> raw;
      for (auto& a : full) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp("ip", raw.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    return std::make_unique<Instance>(pid, toChild[1], fromChild[0]);
  }

  // TCP between the hosts is refused from now on (the hosts' own loopback still works).
  void refuseTcp() {
    for (int i = 0; i < _hosts; ++i) {
      run("ip -n " + ns(i) + " rule add ipproto tcp to " + subnet() + " prohibit");
    }
  }
  // What the host sends goes out at this rate at most ("8mbit"), so a transfer lasts.
  void limitRate(int host, const std::string& rate) {
    run("ip netns exec " + ns(host) + " tc qdisc add dev eth0 root tbf rate " + rate +
        " burst 32kbit latency 400ms");
  }
  // Adds addresses of the rig's /24 to a host (for a listener standing in for many peers).
  void addAddresses(int host, int first, int last) {
    for (int k = first; k <= last; ++k) {
      run("ip -n " + ns(host) + " addr add " + addressOf(k) + "/24 dev eth0");
    }
  }
  std::string addressOf(int lastPart) const {
    return "10.200." + std::to_string(_net) + "." + std::to_string(lastPart);
  }

  // The bridge forwards no multicast from now on.
  void blockMulticast() {
    for (int i = 0; i < _hosts; ++i) {
      run("ip netns exec " + bridgeNs() + " bridge link set dev p" + std::to_string(i) +
          " mcast_flood off");
    }
  }

 private:
  std::string tag() const { return std::string(kPrefix) + std::to_string(_net); }

  static void run(const std::string& command) {
    if (shell(command) != 0) throw std::runtime_error("failed: " + command);
  }

  // A descriptor holding the lock of slot, or -1 when another rig holds it.
  static int lockSlot(int slot) {
    const std::string file = std::string(kClaimFolder) + "/" + std::to_string(slot);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Starts from a slot of its own process's so that rigs started together rarely probe the
  // same locks.
  void claimSlot() {
    std::filesystem::create_directories(kClaimFolder);
    const int count = kLastSlot - kFirstSlot + 1;
    const int first = static_cast<int>(::getpid() % count);
    for (int k = 0; k < count; ++k) {
      const int slot = kFirstSlot + (first + k) % count;
      const int fd = lockSlot(slot);
      if (fd < 0) continue;
      _net = slot;
      _claim = fd;
      return;
    }
    throw std::runtime_error("every subnet of 10.200.0.0/16 is held by a running rig");
  }

  void addHost(int i) {
    const std::string host = ns(i);
    const std::string port = "p" + std::to_string(i);
    run("ip netns add " + host);
    ++_hosts;
    run("ip -n " + host + " link add eth0 type veth peer name " + port + " netns " + bridgeNs());
    run("ip -n " + host + " link set lo up");
    run("ip -n " + host + " addr add " + address(i) + "/24 dev eth0");
    run("ip -n " + host + " link set eth0 up");
    run("ip -n " + host + " route add 224.0.0.0/4 dev eth0");
    run("ip -n " + bridgeNs() + " link set " + port + " master br0");
    run("ip -n " + bridgeNs() + " link set " + port + " up");
  }

  // The kernel brings a veth's link up (and the bridge starts forwarding for its port) a moment
  // after `ip link set up`, later on a busy machine; until then frames are dropped. Hosts are
  // handed out only once every link carries traffic.
  void waitForLinks() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto up = [](const std::string& listing, int links) {
      int count = 0;
      for (std::size_t at = 0; (at = listing.find(" state UP ", at)) != std::string::npos; ++at)
        ++count;
      return count >= links;
    };
    for (int i = -1; i < _hosts;) {
      // -1: the bridge's ports, all in one listing; then each host's own end.
      const bool ready =
          i < 0 ? up(shellOutput("ip -n " + bridgeNs() + " -o link show master br0"), _hosts)
                : up(shellOutput("ip -n " + ns(i) + " -o link show eth0"), 1);
      if (ready) {
        ++i;
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        throw std::runtime_error("the links of the rig did not come up within 20 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void teardown() {
    for (int i = 0; i < _hosts; ++i) shell("ip netns del " + ns(i));
    shell("ip netns del " + bridgeNs());
    _hosts = 0;
  }

  // Namespaces of slots that no running rig holds (our own slot's included: its last owner
  // ended without tearing down).
  void removeLeftovers() const {
    const std::string list = shellOutput("ip netns list");
    std::size_t at = 0;
    while (at < list.size()) {
      const std::size_t end = list.find('\n', at);
      std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? list.size() : end + 1;
      const std::string name = line.substr(0, line.find(' '));
      if (name.rfind(kPrefix, 0) != 0) continue;
      const std::size_t digits = std::strlen(kPrefix);
      std::size_t stop = digits;
      while (stop < name.size() && std::isdigit(static_cast<unsigned char>(name[stop]))) ++stop;
      if (stop == digits || stop - digits > 3) continue;
      const int slot = std::stoi(name.substr(digits, stop - digits));
      if (slot == _net) {
        shell("ip netns del " + name);
      } else if (const int fd = lockSlot(slot); fd >= 0) {
        shell("ip netns del " + name);
        ::close(fd);
      }
    }
  }

  int _net = 0;
  int _claim = -1;
  int _hosts = 0;
};

}  // namespace zt::testing
