#include "common/util/logger.h"

int main(int argc, char** argv) {
  zt::common::initLogger(zt::common::LogLevel::info);
  zt::common::Logger("Zentrove.Init").info("Starting Zentrove");
  return 0;
}
