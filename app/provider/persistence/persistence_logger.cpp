/*
 * Keeps one logger for settings storage and returns a sink that passes each notice to the log
 * method for its level.
 */
#include "app/provider/persistence/persistence_logger.h"

namespace zt::app {

const common::Logger& persistenceLogger() {
  static const common::Logger logger("Zentrove.Persistence");
  return logger;
}

platform::prefs::NoticeSink persistenceNoticeSink() {
  return [](const platform::prefs::Notice& notice) {
    std::optional<std::string> error;
    // An empty text becomes nullopt, so warnings and severe records carry an error only when there
    // is one.
    if (!notice.error.empty()) error = notice.error;
    switch (notice.level) {
      case platform::prefs::NoticeLevel::info:
        persistenceLogger().info(notice.message);
        break;
      case platform::prefs::NoticeLevel::warning:
        persistenceLogger().warning(notice.message, error);
        break;
      case platform::prefs::NoticeLevel::severe:
        persistenceLogger().severe(notice.message, error);
        break;
    }
  };
}

}  // namespace zt::app
