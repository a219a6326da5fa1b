// Two core driver processes as two devices: both join the loopback test signaling server in a
// network namespace and move files over a WebRTC data channel (ICE on the namespace's own
// addresses and 127.0.0.1, no STUN), with the PIN challenge, declines and a vanished receiver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/netns/server_in_netns.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The silence limit of the killed-receiver case, which waits on it. Only that case shortens it:
// the limit also bounds the data channel's opening, which a loaded machine can take seconds for.
constexpr int kInactivityMs = 6000;

// The seed fixes the content, so a run can be repeated. Data is made in blocks of 1 MiB (131,072
// words of 8 bytes) and the last one is cut: 40,000 bytes take one block and write its first
// 40,000 bytes. Size 0 skips the loop, but opening the stream has already created the empty file.
void writeRandom(const std::filesystem::path& file, std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::size_t left = size; left > 0;) {
    for (auto& word : block) word = random();
    const std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A missing `b` counts as different, while `a` has to exist because `file_size` throws otherwise.
// Comparing sizes first spares reading a file that landed only in part.
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (!std::filesystem::exists(b) ||
      std::filesystem::file_size(a) != std::filesystem::file_size(b)) {
    return false;
  }
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  // The comma operators make both reads run each round, and only the last operand decides whether
  // to go on. The final short read sets the fail bit yet still reports its bytes through `gcount`,
  // so testing the stream itself would skip the tail: a 40,000-byte file is compared in the first
  // round and the second reads 0.
  while (x.read(p.data(), p.size()), y.read(q.data(), q.size()), x.gcount() > 0) {
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  return true;
}

// The statuses a role printed ("SEND status X ..."), in order, kinds only.
std::vector<std::string> statuses(const Instance& driver, const std::string& role) {
  std::vector<std::string> out;
  std::istringstream lines(driver.output());
  const std::string prefix = role + " status ";
  for (std::string line; std::getline(lines, line);) {
    // Matches only at position 0, so a line that merely contains the prefix further on is not
    // counted.
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    // "SEND status Error Too many requests" gives "Error". Without a space `find` returns npos and
    // the whole rest is taken.
    out.push_back(rest.substr(0, rest.find(' ')));
  }
  return out;
}

// One sample of what a driver process holds. A test compares a sample from before a transfer with
// one from after it.
struct Resources {
  int ports = 0;
  int threads = 0;
  std::string pipeline;
};

// The "RESOURCES" lines a driver printed.
std::vector<Resources> resources(const Instance& driver) {
  std::vector<Resources> out;
  // Kept in a local because the regex iterators point into this string while the loop runs.
  const std::string text = driver.output();
  const std::regex line("RESOURCES ports=(\\d+) threads=(\\d+) pipeline=(\\S+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    out.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3]});
  }
  return out;
}

class WebrtcE2eTest : public ::testing::Test {
 protected:
  // The environment has to be settled before any driver starts, since a process inherits it at its
  // start. The inactivity limit is unset here because the vanished-receiver test sets it in this
  // same process and leaves it set. On a skip, `rig` and `server` stay null and the test body does
  // not run.
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    ::signal(SIGPIPE, SIG_IGN);
    // Inherited by the drivers: ICE stays on the namespace's addresses and 127.0.0.1.
    ::setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);
    ::unsetenv("ZENTROVE_WEBRTC_INACTIVITY_MS");
    rig = std::make_unique<NetnsRig>(1);
    server = serverIn(rig->ns(0));
  }

  // Starts a driver whose script first joins the server under `name` and then runs `body`. The
  // name is also the script's file name, so drivers of one test need different names. The
  // temporary stream closes at the end of its statement, which puts the whole script on disk
  // before the process starts.
  std::unique_ptr<Instance> driver(const std::string& name, const std::string& body) {
    const auto script = scripts / (name + ".txt");
    std::ofstream(script) << "connect " << server->url() << " " << name << "\n" << body;
    return rig->start(0, {ZT_CORE_DRIVER, ZT_CORE_LIBRARY_PATH, script.string()});
  }

  // Declared before the server, so it is destroyed after it: the server runs in this rig's
  // namespace.
  std::unique_ptr<NetnsRig> rig;
  std::unique_ptr<TestSignalingServer> server;
  TempFolder scripts;
  TempFolder files;
  TempFolder received;
};

TEST_F(WebrtcE2eTest, DriversSeeEachOthersJoinUpdateAndLeave) {
  // A outlasts B on purpose: after seeing the new alias it sleeps 500 ms, while B disconnects 300
  // ms after its update, so A is still joined when B leaves.
  auto a = driver("A", "wait-peer B2\nsleep 500\n");
  ASSERT_TRUE(a->waitFor("MESSAGE 0 HELLO", 20s)) << a->output();
  auto b = driver("B", "update B2\nsleep 300\ndisconnect\n");
  ASSERT_TRUE(a->waitFor("MESSAGE 1 JOIN B", 20s)) << a->output();
  ASSERT_TRUE(a->waitFor("MESSAGE 2 UPDATE B2", 10s)) << a->output() << b->output();
  EXPECT_TRUE(b->waitFor("UPDATE ok", 1s)) << b->output();
  EXPECT_TRUE(a->waitFor("MESSAGE 3 LEFT B2", 10s)) << a->output();
  EXPECT_TRUE(b->waitFor("DONE", 10s)) << b->output();
  // Each side's connection callback ran before its first server message.
  for (const Instance* side : {a.get(), b.get()}) {
    // If the connection line were missing, `find` would return npos, the largest value, and the
    // comparison would fail.
    const std::string text = side->output();
    EXPECT_LT(text.find("CONNECTION "), text.find("MESSAGE 0 ")) << text;
  }
}

TEST_F(WebrtcE2eTest, ThreeFilesArriveWholeAfterTwoWrongPins) {
  // An empty file, one smaller than a block of `writeRandom`, and one of 100 MiB. The size also
  // serves as the seed, so the contents differ.
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"empty.bin", 0}, {"small.bin", 40'000}, {"large.bin", 100u << 20}};
  std::string paths;
  for (const auto& [name, size] : sizes) {
    writeRandom(files / name, size, static_cast<unsigned>(size));
    paths += " " + (files / name).string();
  }
  // The receiver answers with two wrong PINs and then the right one, which just fits the three
  // tries the sender allows. Both `resources` samples are taken while joined to the server, so the
  // signaling connection is part of the baseline too.
  auto b = driver("B", "resources\nreceive " + received.path().string() +
                           " all 1111 2222 4711\nresources\ndisconnect\n");
  auto a = driver("A", "resources\nsend B 4711 3" + paths + "\nresources\ndisconnect\n");

  ASSERT_TRUE(a->waitFor("SEND ended", 120s)) << a->output();
  ASSERT_TRUE(b->waitFor("RECEIVE ended", 30s)) << b->output();
  EXPECT_TRUE(b->waitFor("MESSAGE 4 OFFER A", 0s)) << b->output();
  // The answer reached A's session once: one description exchange.
  EXPECT_EQ(a->count("SEND status SdpExchanged"), 1) << a->output();
  EXPECT_THAT(statuses(*a, "SEND"),
              ElementsAre("SdpExchanged", "PinRequired", "Connected", "Finished"))
      << a->output();
  // The receiver is asked once at first and again after each wrong PIN, hence three times
  // PinRequired; the sender reports it once.
  EXPECT_THAT(statuses(*b, "RECEIVE"), ElementsAre("SdpExchanged", "PinRequired", "PinRequired",
                                                   "PinRequired", "Connected", "Finished"))
      << b->output();
  for (const auto& [name, size] : sizes) {
    EXPECT_TRUE(sameBytes(files / name, received / name)) << name;
    EXPECT_EQ(b->count("RECEIVE file " + name + " complete"), 1) << b->output();
  }
  EXPECT_THAT(a->output(), Not(HasSubstr(" error "))) << a->output();

  // Every stream port closed and no pipeline thread left once the transfer is over.
  for (Instance* side : {a.get(), b.get()}) {
    // DONE comes after the script's last command, so both samples have been printed by then.
    ASSERT_TRUE(side->waitFor("DONE", 10s)) << side->output();
    const auto seen = resources(*side);
    ASSERT_EQ(seen.size(), 2u) << side->output();
    EXPECT_EQ(seen[1].ports, seen[0].ports) << side->output();
    EXPECT_EQ(seen[1].threads, seen[0].threads) << side->output();
    EXPECT_EQ(seen[1].pipeline, "-") << side->output();
  }
}

// One way a transfer ends without a file. `name` becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct RefusedCase {
  std::string name;
  std::string sendArguments;     // PIN and tries
  std::string receiveArguments;  // answer and PINs
  std::vector<std::string> sendStatuses;
  std::vector<std::string> receiveStatuses;
  std::string receiveText;  // a line the receiver prints
};

class RefusedTransferTest : public WebrtcE2eTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTransferTest, NothingIsWritten) {
  const RefusedCase& c = GetParam();
  writeRandom(files / "data.bin", 40'000, 1);
  auto b = driver("B", "receive " + received.path().string() + " " + c.receiveArguments + "\n");
  auto a = driver("A", "send B " + c.sendArguments + " " + (files / "data.bin").string() + "\n");
  ASSERT_TRUE(a->waitFor("SEND ended", 60s)) << a->output() << b->output();
  ASSERT_TRUE(b->waitFor("RECEIVE ended", 30s)) << b->output();
  EXPECT_THAT(statuses(*a, "SEND"), ElementsAreArray(c.sendStatuses)) << a->output();
  EXPECT_THAT(statuses(*b, "RECEIVE"), ElementsAreArray(c.receiveStatuses)) << b->output();
  EXPECT_THAT(b->output(), HasSubstr(c.receiveText));
  EXPECT_TRUE(std::filesystem::is_empty(received.path()));
  EXPECT_EQ(a->count("SEND file"), 0) << a->output();
}

// With two tries, 1111 brings a second PinRequired and 2222 brings TooManyAttempts, then Error on
// both sides. A decline is no error: the channel connects without a PIN, the sender reads
// Declined, and both sides end with Finished.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTransferTest,
    ::testing::Values(RefusedCase{"TwoWrongPinsOfTwoTries",
                                  "4711 2",
                                  "all 1111 2222",
                                  {"SdpExchanged", "PinRequired", "TooManyAttempts", "Error"},
                                  {"SdpExchanged", "PinRequired", "PinRequired", "TooManyAttempts",
                                   "Error"},
                                  "RECEIVE status Error Too many requests"},
                      RefusedCase{"Declined",
                                  "- 0",
                                  "decline",
                                  {"SdpExchanged", "Connected", "Declined", "Finished"},
                                  {"SdpExchanged", "Connected", "Finished"},
                                  "RECEIVE declined"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WebrtcE2eTest, SenderReportsAnErrorWhenTheReceiverVanishesMidFile) {
  ::setenv("ZENTROVE_WEBRTC_INACTIVITY_MS", std::to_string(kInactivityMs).c_str(), 1);
  // Large enough that the transfer is still under way when the receiver is killed.
  writeRandom(files / "large.bin", 100u << 20, 7);
  auto b = driver("B", "receive " + received.path().string() + " all\n");
  auto a = driver("A", "send B - 0 " + (files / "large.bin").string() + "\n");
  ASSERT_TRUE(b->waitFor("RECEIVE started large.bin", 60s)) << b->output();
  // SIGKILL cannot be caught, so the receiver gets no chance to say goodbye and the sender has to
  // notice the silence itself. The wait allows 6 s of silence plus 5 s, 11 s in all.
  b->signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->waitFor("SEND status Error", std::chrono::milliseconds(kInactivityMs) + 5s))
      << a->output();
  // Within the silence limit plus the time a pending send may take to notice.
  EXPECT_LT(std::chrono::steady_clock::now() - killed,
            std::chrono::milliseconds(kInactivityMs) + 5s);
  EXPECT_TRUE(a->waitFor("SEND ended", 10s)) << a->output();
  EXPECT_EQ(a->count("SEND status Finished"), 0) << a->output();
  EXPECT_EQ(b->count("complete"), 0) << b->output();
}

}  // namespace
}  // namespace zt::testing
