// What one arriving message costs against what its conversation already holds, through the
// chat service on real encrypted stores (the program's own start of the settings store, a
// blocking pool, the core loop). In one run:
//   1. texts from two peers, in turns: one whose conversation holds a few entries (the
//      reference) and one whose conversation holds one large offer's file messages;
//   2. group texts of 60,000 characters into one group: the last tenth against the first.
// Each line gives the median, mean and largest time per message and the ratio of the medians
// (and of the means, which carry the occasional folding of a conversation's journal).
//
//   zt_chat_history_bench [--entries N] [--texts N] [--group N] [--group-size CHARS] [--open]
//
// --open selects the large conversation before its offer arrives, so that the chat's state
// holds every one of its messages (as when the user watches the offer come in).
// Files only, in a temporary folder; no network.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/persistence/persistence_provider.h"
#include "bench/bench_support.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace zt;
using namespace zt::app;
using Clock = std::chrono::steady_clock;

namespace {

// Stays all zero when nothing was measured, a state ratio() takes as having no usable reference.
struct Figures {
  double medianMs = 0;
  double meanMs = 0;
  double maxMs = 0;
};

// Takes its own copy because it sorts, which leaves the caller's times in arrival order. The
// median is the element at size / 2, so 40 times give the 21st smallest rather than the mean of
// the two middle ones. The maximum is read from the back and is only right after the sort.
Figures figuresOf(std::vector<double> times) {
  Figures f;
  if (times.empty()) return f;
  f.meanMs = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  std::sort(times.begin(), times.end());
  f.medianMs = times[times.size() / 2];
  f.maxMs = times.back();
  return f;
}

void row(const char* name, const Figures& f) {
  std::printf("  %-44s median %9.2f ms  mean %9.2f ms  max %9.2f ms\n", name, f.medianMs, f.meanMs,
              f.maxMs);
}

// Divides the large figures by the small ones, so 3.0 ms against 1.5 ms prints 2.00x. A reference
// of zero prints 0.00x instead of dividing by zero.
void ratio(const char* name, const Figures& large, const Figures& small) {
  std::printf("  %-44s medians %7.2fx  means %7.2fx\n", name,
              small.medianMs > 0 ? large.medianMs / small.medianMs : 0.0,
              small.meanMs > 0 ? large.meanMs / small.meanMs : 0.0);
}

// Letters that do not compress away, the same in every run.
std::string textOf(std::size_t size, std::uint32_t seed) {
  std::string text(size, ' ');
  for (char& c : text) {
    // The unsigned arithmetic wraps modulo 2^32, which is well defined and makes the sequence
    // depend on the seed alone. The letter comes from the top byte because the low bits of such a
    // generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  return text;
}

// Runs the chat service under one folder and lets the calling thread push actions through it one
// at a time. The member order matters: the persistence service is declared before the pool, the
// loop and the container that use it, so it is destroyed after them.
class Program {
 public:
  explicit Program(const fs::path& folder) : _folder(folder) {
    PersistenceInitOptions options;
    options.executableFolder = folder / "program";
    // Only APPDATA has a value, and it points into the work folder; every other variable reads as
    // unset, so the real environment does not reach the settings start. The lambda reads _folder
    // through this, which works because _folder is the first member and is already set.
    options.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "APPDATA") return (_folder / "config").string();
      return std::nullopt;
    };
    fs::create_directories(folder / "program");
    _persistence = PersistenceService::initialize(std::move(options));
    _loop.start();
    // The container gets a reference to the persistence service, which Program keeps owning, and a
    // writer that runs on the pool. The loop is already running at this point.
    _container = std::make_unique<platform::state::Container>(
        _loop,
        std::vector<platform::state::Override>{
            persistenceProvider.overrideWithValue(std::ref(*_persistence)),
            persistenceWriterProvider.overrideWithValue(PersistenceWriter(_pool.get_executor())),
        });
  }

  // The loop is shut down first so that it stops feeding work to the pool, then join() waits for
  // the pool's remaining work, and only then is the container dropped. Resetting the container
  // earlier would take the state away while loop or pool work could still use it.
  ~Program() {
    _loop.shutdown();
    _pool.join();
    _container.reset();
  }

  // The time the action took, to its end.
  template <typename A>
  double timed(A action) {
    const auto start = Clock::now();
    // The calling thread blocks here until the action has finished, so messages never overlap and
    // the time includes the hand-over to the loop and back. Calling this from the loop's own
    // thread would wait for itself forever.
    _loop.spawn(_container->dispatchAsync(chatProvider, std::move(action))).get();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // Counts what the state holds in memory, which may be fewer than were added. An unknown
  // conversation counts as 0.
  std::size_t loadedMessages(const std::string& id) {
    const auto state = _container->snapshot(chatProvider);
    const auto found = state->conversations.find(id);
    return found == state->conversations.end() ? 0 : found->second.messages.size();
  }

 private:
  fs::path _folder;
  std::unique_ptr<PersistenceService> _persistence;
  // One thread, so the work given to it runs one piece after another.
  asio::thread_pool _pool{1};
  platform::EventLoop _loop{"zt-bench-chat"};
  std::unique_ptr<platform::state::Container> _container;
};

struct Peer {
  std::string alias;
  std::string fingerprint;
  std::string ip;
  // Has to equal the id the chat service uses for this peer, since both selecting the conversation
  // and looking it up in the state go through it.
  std::string conversationId() const { return "fp:" + fingerprint; }
};

// The messages share one session id and differ in file id, name and size, so they form a single
// offer of distinct files. With files = 3 they are photo-0.jpg to photo-2.jpg with sizes 1000 to
// 1002.
std::vector<IncomingFileMessage> offerOf(const Peer& peer, int files) {
  std::vector<IncomingFileMessage> offer;
  offer.reserve(static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) {
    offer.push_back(IncomingFileMessage{.alias = peer.alias,
                                        .peerFingerprint = peer.fingerprint,
                                        .peerIp = peer.ip,
                                        .fileName = "photo-" + std::to_string(i) + ".jpg",
                                        .fileSize = 1000 + i,
                                        .delivery = ChatMessageDelivery::sending,
                                        .transferSessionId = "offer-1",
                                        .transferFileId = "file-" + std::to_string(i)});
  }
  return offer;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 100'000;
  int texts = 40;
  int groupTexts = 300;
  std::size_t groupSize = 60'000;
  bool open = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that takes a value counts only when another argument follows it, and unknown
    // arguments are skipped. The ++i steps over the value so that it is not read as an option;
    // text that is not a number becomes 0 through atoi.
    if (arg == "--open") {
      open = true;
    } else if (i + 1 < argc && arg == "--entries") {
      entries = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--texts") {
      texts = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--group") {
      groupTexts = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--group-size") {
      groupSize = static_cast<std::size_t>(std::atoll(argv[++i]));
    }
  }
  // Only severe messages are logged, which keeps log output from adding to the measured times.
  common::initLogger(common::LogLevel::severe);
  // Line buffering shows each result as soon as its line ends, even when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path work =
      fs::temp_directory_path() / ("zt-chat-history-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  {
    // The enclosing block ends Program, and with it the loop and the pool, before the work folder
    // is deleted below.
    Program program(work);
    const Peer small{"Small", std::string(64, 'A'), "127.0.0.2"};
    const Peer large{"Large", std::string(64, 'B'), "127.0.0.3"};
    constexpr int kSmallEntries = 10;

    std::printf("zt_chat_history_bench: %d texts per peer, large conversation of %d entries%s\n",
                texts, entries, open ? " (open while its offer arrives)" : "");
    // These calls only fill the reference conversation; their times are dropped.
    for (int i = 0; i < kSmallEntries; ++i) {
      program.timed(AddIncomingTextMessageAction(small.alias, small.fingerprint, small.ip,
                                                 "hello " + std::to_string(i)));
    }
    // The conversation is made before it is selected, so that --open has something to select ahead
    // of the offer.
    program.timed(EnsureConversationAction(large.alias, large.fingerprint, large.ip));
    if (open) program.timed(SelectConversationAction(large.conversationId()));
    // The whole offer goes in as one action, so this is one time for all files and not a time per
    // message.
    const double offerMs = program.timed(AddIncomingFileMessageAction(offerOf(large, entries)));
    std::printf("  the offer of %d files took %.0f ms; the chat's state holds %zu of them\n",
                entries, offerMs, program.loadedMessages(large.conversationId()));

    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    // Both peers get the same text in the same round, so a slow phase of the machine falls on both
    // sides of the ratio. The text is built before either clock starts.
    for (int i = 0; i < texts; ++i) {
      const std::string text = "text " + std::to_string(i) + " " + textOf(40, i);
      smallTimes.push_back(program.timed(
          AddIncomingTextMessageAction(small.alias, small.fingerprint, small.ip, text)));
      largeTimes.push_back(program.timed(
          AddIncomingTextMessageAction(large.alias, large.fingerprint, large.ip, text)));
    }
    const Figures smallFigures = figuresOf(smallTimes);
    const Figures largeFigures = figuresOf(largeTimes);
    char name[96];
    std::snprintf(name, sizeof name, "text into %d entries (reference)", kSmallEntries);
    row(name, smallFigures);
    std::snprintf(name, sizeof name, "text into %d entries", entries);
    row(name, largeFigures);
    ratio("large / small", largeFigures, smallFigures);

    if (groupTexts > 0) {
      std::printf("\n%d group texts of %zu characters into one group\n", groupTexts, groupSize);
      std::vector<double> groupTimes;
      for (int i = 0; i < groupTexts; ++i) {
        // Each text has its own id and its own seed, so none repeats an earlier one. It is built
        // outside timed(), which keeps generating the characters out of the figures.
        GroupTextMessage text{.groupId = "bench-group",
                              .groupName = "Bench group",
                              .memberCount = 3,
                              .message = textOf(groupSize, 1000u + static_cast<std::uint32_t>(i)),
                              .messageId = "group-text-" + std::to_string(i),
                              .senderAlias = large.alias,
                              .senderFingerprint = large.fingerprint};
        groupTimes.push_back(program.timed(AddIncomingGroupTextMessageAction(std::move(text))));
      }
      // At least one text is taken: 300 texts compare 30 with 30, while 5 texts compare the first
      // with the last. With a single text both slices are the same one and the ratio is 1.
      const std::size_t tenth = std::max<std::size_t>(1, groupTimes.size() / 10);
      // The braces build a new vector from an iterator range, so each call sorts a copy of its
      // slice and groupTimes keeps its order for the second one.
      const Figures first = figuresOf({groupTimes.begin(), groupTimes.begin() + tenth});
      const Figures last = figuresOf({groupTimes.end() - tenth, groupTimes.end()});
      std::snprintf(name, sizeof name, "first %zu (reference)", tenth);
      row(name, first);
      std::snprintf(name, sizeof name, "last %zu", tenth);
      row(name, last);
      ratio("last / first", last, first);
    }
    // Read while Program is still alive. The value is the peak of the whole process, with the
    // large offer and the group texts included.
    std::printf("\npeak RSS %.1f MiB\n", bench::peakRssKiB() / 1024.0);
  }
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed clean-up does not spoil a finished
  // run.
  fs::remove_all(work, ignored);
  return 0;
}
