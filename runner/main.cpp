// The program: creates the Qt application and the hidden main window, loads the UI program
// from data/app.so beside the executable, hands it the arguments and the host table, and runs
// the event loop until the main window is closed for good.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/descriptor_limit.h"
#include "platform/os/heap.h"
#include "platform/qt/channel/method_channel.h"
#include "platform/qt/host/host_api.h"
#include "platform/qt/host/program_arguments.h"
#include "runner/view_host_window.h"
#include "runner/window_frame_helper.h"

namespace {

constexpr const char* kAppLibrary = "data/app.so";

int gSignalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  (void)!::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program as closing it for good does, whether or not the window
// would hide to the tray: the event loop returns, the UI program stops its services and the
// process exits with 0. The handler only writes to a pipe; the loop reads it.
void quitOnTerminateSignals(QObject* owner) {
  using namespace zt;
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char byte;
    while (::read(gSignalPipe[0], &byte, 1) > 0) {
    }
    qApp->setProperty(platform::qt::kEndForGoodProperty, true);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zt;
  platform::os::setUpHeap();
  // Taken before Qt strips the options it knows from argv.
  const std::vector<std::string> args = platform::qt::collectCommandLineArguments(argc, argv);
  // Peers' connections, the workers' sockets and multicast share one allowance; desktop
  // sessions start programs with a soft limit of 1,024 that peers alone can use up.
  platform::os::raiseDescriptorLimit();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zentrove"));
  QApplication::setApplicationVersion(QStringLiteral(ZT_VERSION));
  // The window hides to the tray; only closing it for good ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnTerminateSignals(&application);

  const QString libraryPath = QDir(QCoreApplication::applicationDirPath()).filePath(kAppLibrary);
  void* library = dlopen(libraryPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "Cannot load the UI program: %s\n", dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<platform::qt::AppEntryFunction>(
      dlsym(library, platform::qt::kAppEntrySymbol));
  if (!entry) {
    std::fprintf(stderr, "The UI program has no entry %s\n", platform::qt::kAppEntrySymbol);
    return 1;
  }

  auto window = std::make_unique<runner::ViewHostWindow>();
  runner::attachWindowFrameHelper(window.get());
  QObject::connect(window.get(), &runner::ViewHostWindow::closedForGood, &application,
                   &QCoreApplication::quit, Qt::QueuedConnection);

  platform::qt::MethodMessenger messenger;
  messenger.setHandler(QString::fromUtf8(platform::qt::kAppChannelName),
                       platform::qt::handleAppChannelCall);

  const platform::qt::HostTable host{.version = platform::qt::kHostApiVersion,
                                     .windowFrame = runner::windowFrameApi(),
                                     .messenger = &messenger};
  std::vector<const char*> argvUtf8;
  argvUtf8.reserve(args.size());
  for (const std::string& arg : args) argvUtf8.push_back(arg.c_str());
  if (entry(&host, static_cast<int>(argvUtf8.size()), argvUtf8.data()) != 0) return 1;

  const int code = QApplication::exec();
  messenger.removeHandler(QString::fromUtf8(platform::qt::kAppChannelName));
  runner::attachWindowFrameHelper(nullptr);
  window.reset();
  return code;
}
