/*
 * Runs the real persistence and notification code against temporary folders and collects what the
 * fakes are asked to do in one shared list, so tests can compare order across them. A test first
 * calls startWith, which writes the settings file, opens it and builds the container; service()
 * and failWrites() need that. It then runs coroutines with run() and looks at calls, the captured
 * log or fileMembers(). The members soundFails, visibility and systemLocale are read when the
 * fakes are called, so a test may change them after the start.
 */
#pragma once
// The notification services over a real settings file in a fresh folder, with recording fakes for
// the audio players, the dispatcher, the floating message, the window's visibility and the system
// locale.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/provider/notification/notification_service.h"
#include "common/util/logger.h"
#include "platform/crypto/security_context.h"
#include "platform/prefs/shared_preferences_file.h"
#include "platform/state/container.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace zt::app::testing {

// Every call of every fake, in order: "zentrove-call-sound play sound/...", "cancel 42", ...
using CallLog = std::vector<std::string>;

class RecordingPlayer final : public platform::AudioPlayer {
 public:
  // Keeps references to the list and the flag, so both must outlive the player, and a change of
  // the flag reaches players that already exist.
  RecordingPlayer(std::string id, CallLog& log, const bool& failing)
      : _id(std::move(id)), _log(log), _failing(failing) {}
  void stop() override { _log.push_back(_id + " stop"); }
  void setReleaseMode(platform::ReleaseMode mode) override {
    _log.push_back(_id + (mode == platform::ReleaseMode::loop ? " loop" : " once"));
  }
  void play(std::string_view asset) override {
    // Only play fails; stop and setReleaseMode still leave their entries.
    if (_failing) throw std::runtime_error("no audio device");
    _log.push_back(_id + " play " + std::string(asset));
  }

 private:
  std::string _id;
  CallLog& _log;
  const bool& _failing;
};

class RecordingDispatcher final : public NotificationDispatcher {
 public:
  explicit RecordingDispatcher(CallLog& log) : _log(log) {}
  // Neither this nor requestPermissions is logged, so the dispatcher's entries are notices and
  // cancellations alone.
  asio::awaitable<void> initialize() override { co_return; }
  asio::awaitable<void> requestPermissions() override { co_return; }
  asio::awaitable<void> showMessageNotification(NotificationEvent event,
                                                NotificationSettings) override {
    // The log line carries just the id; texts and payload are checked on the kept event.
    events.push_back(event);
    _log.push_back("message notice " + std::to_string(event.id));
    co_return;
  }
  asio::awaitable<void> showIncomingCallNotification(NotificationEvent event,
                                                     NotificationSettings) override {
    events.push_back(event);
    _log.push_back("call notice " + std::to_string(event.id));
    co_return;
  }
  asio::awaitable<void> cancelNotification(std::int32_t id) override {
    _log.push_back("cancel " + std::to_string(id));
    co_return;
  }
  std::vector<NotificationEvent> events;

 private:
  CallLog& _log;
};

class RecordingFloatingSink final : public FloatingMessageSink {
 public:
  explicit RecordingFloatingSink(CallLog& log) : _log(log) {}
  void show(std::string body, std::string conversationId, std::string title) override {
    _log.push_back("floating " + conversationId + " " + title + ": " + body);
  }
  void clearConversation(std::string conversationId) override {
    _log.push_back("floating clear " + conversationId);
  }

 private:
  CallLog& _log;
};

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// Key generation is slow; every start in a test binary shares one identity.
inline const platform::crypto::StoredSecurityContext& sharedSecurityContext() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

class NotificationFixture : public ::testing::Test {
 protected:
  void SetUp() override { _log.emplace(); }

  void TearDown() override {
    // The pool is joined before the loop shuts down, so queued writes finish first. The container
    // is reset while persistence still exists, since one of its overrides refers to that object.
    _log.reset();
    _writes.join();
    loop.shutdown();
    container.reset();
  }

  std::filesystem::path settingsFile() const {
    return _config.path() / "Zentrove" / "settings.json";
  }

  Json fileMembers() const {
    Json members = Json::object();
    // Read from disk, so the result shows what was really saved.
    const Json parsed = Json::parse(zt::testing::readText(settingsFile()));
    const auto prefix = platform::prefs::Preferences::kKeyPrefix;
    // Cuts by length without looking at the text, so it expects the prefix on every key of the
    // file.
    for (const auto& [key, value] : parsed.items()) members[key.substr(prefix.size())] = value;
    return members;
  }

  // Every later write of the settings file fails: its temporary cannot be created.
  void failWrites() {
    // The cast to a reference throws std::bad_cast if the store is of another kind.
    auto& store =
        dynamic_cast<platform::prefs::SharedPreferencesFile&>(persistence->preferences().store());
    // Taking the temporary's name with a folder is what makes opening it fail.
    std::filesystem::create_directory(store.tempFile());
  }

  // Opens the settings (keys without prefix) and builds a container over the fakes.
  void startWith(const Json& settings = Json::object()) {
    std::filesystem::create_directories(settingsFile().parent_path());
    Json prefixed = Json::object();
    for (const auto& [key, value] : settings.items()) {
      prefixed[std::string(platform::prefs::Preferences::kKeyPrefix) + key] = value;
    }
    zt::testing::writeText(settingsFile(), prefixed.dump());

    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    options.env = [this](const char* name) -> std::optional<std::string> {
      // The real environment is not consulted, so names other than these two read as unset on
      // every machine.
      if (std::string_view(name) == "APPDATA") return _config.path().string();
      if (std::string_view(name) == "USERNAME") return "alice";
      return std::nullopt;
    };
    options.generateSecurityContext = [] { return sharedSecurityContext(); };
    persistence = PersistenceService::initialize(std::move(options));

    dispatcher = std::make_shared<RecordingDispatcher>(calls);
    // The container gets persistence by reference and does not own it, while dispatcher is shared
    // so tests can read its events.
    container = std::make_unique<platform::state::Container>(
        loop,
        std::vector<platform::state::Override>{
            persistenceProvider.overrideWithValue(std::ref(*persistence)),
            persistenceWriterProvider.overrideWithValue(PersistenceWriter(_writes.get_executor())),
            audioPlayerFactoryProvider.overrideWithValue(
                [this](std::string id) -> std::unique_ptr<platform::AudioPlayer> {
                  return std::make_unique<RecordingPlayer>(std::move(id), calls, soundFails);
                }),
            notificationDispatcherProvider.overrideWithValue(dispatcher),
            appVisibilitySourceProvider.overrideWithValue([this] { return visibility; }),
            floatingMessageSinkProvider.overrideWithValue(std::shared_ptr<FloatingMessageSink>(
                std::make_shared<RecordingFloatingSink>(calls))),
            systemLocaleProvider.overrideWithValue([this] { return systemLocale; })});
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return loop.runUntilComplete(std::move(work));
  }

  NotificationService& service() { return *container->read(notificationProvider); }

  bool logged(std::string_view text) const { return _log->contains(text); }
  std::optional<zt::testing::LogCapture> _log;

  CallLog calls;
  bool soundFails = false;
  // A hidden window in the tray, a state in which messages are announced.
  AppVisibility visibility{.windowVisible = false, .windowFocused = false, .inTray = true};
  std::optional<DeviceLocale> systemLocale = DeviceLocale{"en", "", "US"};
  std::shared_ptr<RecordingDispatcher> dispatcher;

 private:
  // Members are destroyed in reverse order, so the folders outlive the service that keeps its
  // files there.
  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
  // A single thread, so writes run one at a time.
  asio::thread_pool _writes{1};

 protected:
  // Stands before loop and container so that it is destroyed after them; the container refers to
  // both.
  std::unique_ptr<PersistenceService> persistence;
  platform::EventLoop loop;
  std::unique_ptr<platform::state::Container> container;
};

}  // namespace zt::app::testing
