/*
 * Checks that a read through Preferences is answered while another thread is held inside the
 * store's write, and that the new value shows once the write is done. The store blocks in setValue
 * until the test releases it, which places the read inside the write without relying on timing.
 */
#include "platform/prefs/preferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zt::platform::prefs {
namespace {

using namespace std::chrono_literals;

// A store whose writes wait until the test lets them go, like a settings file being synced.
class HeldStore : public PreferencesStore {
 public:
  bool exists() const override { return true; }
  PrefsMap getAll() override { return PrefsMap::object(); }
  void setValue(const std::string& key, const Json& value) override {
    std::unique_lock lock(_mutex);
    // Set under the mutex before waiting, so waitUntilWriting also returns when it is called after
    // the notification.
    _writing = true;
    _changed.notify_all();
    _changed.wait(lock, [this] { return _released; });
    _map[key] = value;
  }
  void remove(const std::string& key) override { _map.erase(key); }

  void waitUntilWriting() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _writing; });
  }
  void release() {
    std::lock_guard lock(_mutex);
    _released = true;
    _changed.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _writing = false;
  bool _released = false;
  PrefsMap _map = PrefsMap::object();
};

TEST(PreferencesTest, ReadsDoNotWaitForAWriteInProgressAndSeeItOnceStored) {
  auto store = std::make_shared<HeldStore>();
  Preferences prefs(store);
  std::thread writer([&] { prefs.setBool("history", false); });
  store->waitUntilWriting();

  auto reading = std::async(std::launch::async, [&] { return prefs.getBool("history"); });
  const bool answered = reading.wait_for(5s) == std::future_status::ready;
  // Release and join come before the ASSERT: leaving the test with a joinable thread would end the
  // process, and the future's destructor would wait for a blocked read.
  store->release();
  writer.join();
  ASSERT_TRUE(answered) << "a read waited for the store write";
  EXPECT_EQ(reading.get(), std::nullopt);  // not stored yet when read
  EXPECT_EQ(prefs.getBool("history"), false);
}

}  // namespace
}  // namespace zt::platform::prefs
