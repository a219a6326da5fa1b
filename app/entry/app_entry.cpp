// The UI program's one exported entry, called by the program with its host table and the
// arguments. A main-window start brings the program up; the floating call window is a window of
// that program, so a separate floating-call engine start has nothing to run.

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/entry/app_runtime.h"
#include "app/provider/startup/start_arguments.h"
#include "common/util/logger.h"
#include "platform/qt/host/host_api.h"

extern "C" __attribute__((visibility("default"))) int zentrove_app_main(
    const zt::platform::qt::HostTable* host, int argc, const char* const* argv) {
  using namespace zt;
  if (!host || host->version != platform::qt::kHostApiVersion) return 1;
  app::ProgramArguments args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

  if (app::resolveFloatingWindowId(args)) {
    // The floating call window lives in the main program's process; this engine ends.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return 0;
  }

  common::initLogger(app::logLevelFor(args));
  auto* runtime = new app::AppRuntime(*host, std::move(args), qApp);
  runtime->start();
  return 0;
}
