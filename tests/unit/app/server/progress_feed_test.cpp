#include "app/provider/network/receive/progress_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/event_loop.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// A feed on a loop of its own, with every batch it hands on.
class FeedRig {
 public:
  explicit FeedRig(std::chrono::milliseconds frame = 100ms) {
    loop.start();
    onLoop([&] {
      feed = std::make_unique<ProgressFeed>(
          progress, loop.executor(),
          [this](ProgressChanges c) {
            const std::lock_guard lock(mutex);
            batches.push_back(std::move(c));
          },
          frame);
    });
  }
  ~FeedRig() {
    onLoop([&] { feed.reset(); });
    loop.shutdown();
  }

  template <typename F>
  void onLoop(F fn) {
    std::promise<void> done;
    loop.post([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }
  // Each report in a loop turn of its own, as the upload handlers report them.
  void report(const std::vector<std::pair<std::string, double>>& files,
              const std::string& session) {
    for (const auto& [file, value] : files)
      loop.post([this, file, value, session] { progress.setProgress(file, session, value); });
  }
  std::vector<ProgressChanges> waitForBatches(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        const std::lock_guard lock(mutex);
        if (batches.size() >= count) return batches;
      }
      std::this_thread::sleep_for(2ms);
    }
    const std::lock_guard lock(mutex);
    return batches;
  }

  platform::EventLoop loop{"zt-progress-feed-test"};
  ProgressNotifier progress;
  std::unique_ptr<ProgressFeed> feed;
  std::mutex mutex;
  std::vector<ProgressChanges> batches;
};

// However many files the session holds, reports within a frame reach the view in at most two
// batches (the first at once, the rest at the end of the frame) holding only the files that
// moved, with their latest values.
TEST(ProgressFeed, BatchesHoldOnlyTheFilesThatMovedWhateverTheSessionHolds) {
  for (const int files : {10, 10'000}) {
    FeedRig rig(500ms);
    rig.onLoop([&] {
      for (int i = 0; i < files; ++i) rig.progress.setProgress("f" + std::to_string(i), "s", 0.5);
    });
    const std::vector<ProgressChanges> first = rig.waitForBatches(1);
    ASSERT_EQ(first.size(), 1u) << files;
    EXPECT_EQ(first[0].values.at("s").size(), static_cast<std::size_t>(files));
    // Past the frame of that batch, so that the next report goes at once.
    std::this_thread::sleep_for(600ms);
    {
      const std::lock_guard lock(rig.mutex);
      rig.batches.clear();
    }
    std::vector<std::pair<std::string, double>> reports;
    for (int step = 6; step <= 10; ++step) {
      for (const char* file : {"f1", "f2", "f3"}) reports.emplace_back(file, step / 10.0);
    }
    rig.report(reports, "s");
    std::this_thread::sleep_for(1s);  // two frames: everything reported is handed on
    const std::lock_guard lock(rig.mutex);
    ASSERT_GE(rig.batches.size(), 1u) << files;
    EXPECT_LE(rig.batches.size(), 2u) << files;
    ProgressValues view;
    ProgressValues last;  // each file's latest value handed on
    for (const ProgressChanges& batch : rig.batches) {
      EXPECT_TRUE(batch.removedSessions.empty());
      for (const auto& [session, byFile] : batch.values) {
        EXPECT_LE(byFile.size(), 3u) << "a batch carried files that did not move";
        for (const auto& [file, value] : byFile) last[session][file] = value;
      }
      batch.applyTo(view);
    }
    const ProgressValues expected{{"s", {{"f1", 1.0}, {"f2", 1.0}, {"f3", 1.0}}}};
    EXPECT_EQ(last, expected) << files;
    EXPECT_TRUE(view.empty()) << "finished files stay in the view";
  }
}

// A view that applies the batches holds what the notifier holds: a removed session goes with
// its values, and values reported after the removal come back.
TEST(ProgressFeed, AppliedBatchesFollowRemovalsAndLaterValues) {
  FeedRig rig(20ms);
  ProgressValues view{{"old", {{"x", 0.4}}}, {"s", {{"a", 0.2}}}};
  rig.onLoop([&] {
    rig.progress.setProgress("a", "s", 0.6);
    rig.progress.setProgress("b", "s", 0.3);
  });
  ASSERT_EQ(rig.waitForBatches(1).size(), 1u);
  rig.onLoop([&] {
    rig.progress.setProgress("c", "s", 0.9);
    rig.progress.removeSession("s");
    rig.progress.removeSession("old");
    rig.progress.setProgress("a", "s", 0.1);
  });
  const std::vector<ProgressChanges> batches = rig.waitForBatches(2);
  ASSERT_EQ(batches.size(), 2u);
  for (const ProgressChanges& batch : batches) batch.applyTo(view);
  EXPECT_EQ(view, (ProgressValues{{"s", {{"a", 0.1}}}}));
}

// A feed that goes hands on nothing more and leaves no listener behind.
TEST(ProgressFeed, EndedFeedHandsOnNothing) {
  FeedRig rig(50ms);
  rig.onLoop([&] {
    rig.progress.setProgress("a", "s", 0.5);
    rig.feed.reset();
    rig.progress.setProgress("a", "s", 0.9);
  });
  std::this_thread::sleep_for(150ms);
  const std::lock_guard lock(rig.mutex);
  EXPECT_TRUE(rig.batches.empty());
}

}  // namespace
}  // namespace zt::app
