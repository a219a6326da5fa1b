// The program. Until the window exists it opens the settings (creating the device identity on
// a first start) and prints this device's self-description.

#include <cstdio>
#include <cstring>
#include <exception>

#include "app/provider/persistence/persistence_service.h"
#include "app/util/default_alias.h"
#include "common/model/dto/info_dto.h"
#include "common/model/protocol_version.h"
#include "common/util/logger.h"
#include "platform/json/mapper.h"
#include "platform/prefs/shared_preferences_file.h"

namespace {

bool hasVerboseFlag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zt;
  common::initLogger(hasVerboseFlag(argc, argv) ? common::LogLevel::all : common::LogLevel::info);
  const common::Logger logger("Zentrove.Init");
  try {
    auto persistence = app::PersistenceService::initialize();
    auto& settings = persistence->settings();
    common::InfoDto info{
        .alias = settings.getAlias(),
        .version = std::string(common::kProtocolVersion),
        .deviceModel = settings.getDeviceModel().value_or(app::kPlatformDeviceModel),
        .deviceType = common::DeviceType::desktop,
        .fingerprint = persistence->securityContext().certificateHash,
        .download = false,
    };
    std::puts(platform::json::toJsonText(info).c_str());
    return 0;
  } catch (const platform::prefs::SettingsInUseError& e) {
    logger.severe("Zentrove is already running with these settings", e.what());
  } catch (const std::exception& e) {
    logger.severe("Start failed", e.what(), common::currentStackTrace());
  }
  return 1;
}
