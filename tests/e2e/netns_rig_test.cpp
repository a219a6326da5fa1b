// Rigs of network namespaces side by side: two in one process, or in two processes at once,
// share no namespace, bridge or subnet, and each still carries its own traffic; the
// namespaces of a rig whose process ended without tearing down are removed by the next rig.

#include "tests/e2e/netns/netns_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zt::testing {
namespace {

struct RigNames {
  std::set<std::string> namespaces;
  std::string subnet;
};

RigNames namesOf(const NetnsRig& rig) {
  RigNames names{{rig.bridgeNs()}, rig.subnet()};
  for (int i = 0; i < rig.hosts(); ++i) names.namespaces.insert(rig.ns(i));
  return names;
}

bool namespaceExists(const std::string& name) {
  const std::string list = shellOutput("ip netns list");
  for (std::size_t at = 0; (at = list.find(name, at)) != std::string::npos; at += name.size()) {
    const bool starts = at == 0 || list[at - 1] == '\n';
    const std::size_t end = at + name.size();
    if (starts && (end == list.size() || list[end] == '\n' || list[end] == ' ')) return true;
  }
  return false;
}

// A UDP socket made inside the namespace ns (it stays there), or -1.
int udpSocketIn(const std::string& ns) {
  int fd = -1;
  std::thread inside([&] {
    const int handle = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    if (handle >= 0 && ::setns(handle, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (handle >= 0) ::close(handle);
  });
  inside.join();
  return fd;
}

// Whether a datagram from host `from` reaches host `to` at its address.
bool carries(const NetnsRig& rig, int from, int to) {
  const int receiver = udpSocketIn(rig.ns(to));
  const int sender = udpSocketIn(rig.ns(from));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(40000);
  ::inet_pton(AF_INET, rig.address(to).c_str(), &address.sin_addr);
  bool arrived = false;
  if (receiver >= 0 && sender >= 0 &&
      ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
      (void)!::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd wait{receiver, POLLIN, 0};
      char byte;
      arrived = ::poll(&wait, 1, 100) == 1 && ::recv(receiver, &byte, 1, 0) == 1;
    }
  }
  if (receiver >= 0) ::close(receiver);
  if (sender >= 0) ::close(sender);
  return arrived;
}

// Runs in a child process: makes a rig of two hosts, writes its subnet and namespace names to
// `out` (one a line, then an empty line), then waits for a byte on `in`. With `abandon` it
// ends without tearing the rig down, as a crashed run would.
[[noreturn]] void rigInChild(int out, int in, bool abandon) {
  std::string text;
  try {
    auto* rig = new NetnsRig(2);
    const RigNames names = namesOf(*rig);
    text = names.subnet + "\n";
    for (const std::string& name : names.namespaces) text += name + "\n";
    text += "\n";
    (void)!::write(out, text.data(), text.size());
    char byte;
    (void)!::read(in, &byte, 1);
    if (!abandon) delete rig;
    ::_exit(0);
  } catch (...) {
    (void)!::write(out, "\n", 1);
    ::_exit(1);
  }
}

// Starts rigInChild and reads what it wrote.
struct ChildRig {
  pid_t pid = -1;
  int release = -1;
  RigNames names;

  explicit ChildRig(bool abandon) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      rigInChild(up[1], down[0], abandon);
    }
    ::close(down[0]);
    ::close(up[1]);
    release = down[1];
    std::string text;
    char chunk[512];
    while (text.find("\n\n") == std::string::npos && text != "\n") {
      const ssize_t n = ::read(up[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(up[0]);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && end > at;
         at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (names.subnet.empty())
        names.subnet = line;
      else
        names.namespaces.insert(line);
    }
  }
  // Lets the child end and waits for it.
  void finish() {
    if (release >= 0) {
      (void)!::write(release, "x", 1);
      ::close(release);
      release = -1;
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ChildRig() { finish(); }
};

void expectApart(const RigNames& a, const RigNames& b) {
  EXPECT_NE(a.subnet, b.subnet);
  for (const std::string& name : a.namespaces) EXPECT_FALSE(b.namespaces.contains(name)) << name;
}

class NetnsRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
  }
};

TEST_F(NetnsRigTest, RigsAliveAtOnceShareNoNamespaceBridgeOrSubnetAndEachCarriesItsTraffic) {
  NetnsRig first(2);
  NetnsRig second(2);
  ChildRig other(/*abandon=*/false);
  ASSERT_FALSE(other.names.subnet.empty()) << "the child process could not make its rig";
  const std::vector<RigNames> all = {namesOf(first), namesOf(second), other.names};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      SCOPED_TRACE(all[i].subnet + " and " + all[j].subnet);
      expectApart(all[i], all[j]);
    }
  }
  for (const NetnsRig* rig : {&first, &second}) {
    EXPECT_TRUE(carries(*rig, 0, 1)) << rig->subnet();
  }
  // The child's rig is still whole after ours were made.
  for (const std::string& name : other.names.namespaces) EXPECT_TRUE(namespaceExists(name));
  other.finish();
  for (const std::string& name : other.names.namespaces) EXPECT_FALSE(namespaceExists(name));
}

TEST_F(NetnsRigTest, NamespacesOfARigWhoseProcessEndedAreRemovedByTheNextRig) {
  ChildRig crashed(/*abandon=*/true);
  ASSERT_FALSE(crashed.names.subnet.empty()) << "the child process could not make its rig";
  crashed.finish();
  for (const std::string& name : crashed.names.namespaces) ASSERT_TRUE(namespaceExists(name));
  NetnsRig next(2);
  for (const std::string& name : crashed.names.namespaces) EXPECT_FALSE(namespaceExists(name));
  EXPECT_TRUE(carries(next, 0, 1));
}

}  // namespace
}  // namespace zt::testing
