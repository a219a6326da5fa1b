#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/provider/selection/pick_folder_for_send.h"
#include "app/util/native/native_providers.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"
#include "tests/unit/app/native/fake_services.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::dialogs::PlatformError;

struct PickCase {
  const char* name;
  std::optional<std::string> chosen;  // below the test's folder; the empty path as it is
  std::exception_ptr failure;
  std::vector<std::string> names;  // the files' names, sorted
  bool throws = false;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const PickCase& c, std::ostream* os) {
  *os << c.name;
}

class PickFolderForSendTest : public ::testing::TestWithParam<PickCase> {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zt-pick-folder-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(root);
    fs::create_directories(root / "Trip" / "day 1");
    std::ofstream(root / "Trip" / "notes.txt") << "n";
    std::ofstream(root / "Trip" / "day 1" / "IMG.JPG") << "jpg";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_P(PickFolderForSendTest, GivesTheChosenFoldersFilesOrNothing) {
  platform::EventLoop loop("zt-pick-folder-test");
  auto dialogs = std::make_shared<testing::FakeFileDialogs>();
  platform::state::Container container(loop,
                                       {fileDialogServiceProvider.overrideWithValue(dialogs)});
  const auto& c = GetParam();
  if (c.chosen) dialogs->folder = c.chosen->empty() ? "" : (root / *c.chosen).string();
  dialogs->failure = c.failure;
  if (c.throws) {
    EXPECT_ANY_THROW(loop.runUntilComplete(pickFolderForSend(container)));
    return;
  }
  std::vector<std::string> names;
  for (const CrossFile& file : loop.runUntilComplete(pickFolderForSend(container))) {
    names.push_back(file.name);
    EXPECT_TRUE(file.path && fs::is_regular_file(*file.path)) << file.name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PickFolderForSendTest,
    ::testing::Values(PickCase{"Chosen", "Trip", nullptr, {"Trip/day 1/IMG.JPG", "Trip/notes.txt"}},
                      PickCase{"Cancelled", std::nullopt, nullptr, {}},
                      PickCase{"EmptyPath", "", nullptr, {}},
                      PickCase{"CancelledAsError",
                               std::nullopt,
                               std::make_exception_ptr(PlatformError("CANCELED", "closed")),
                               {}},
                      PickCase{"DialogFailed",
                               std::nullopt,
                               std::make_exception_ptr(PlatformError("DENIED", "no")),
                               {},
                               true},
                      PickCase{"FolderGone", "gone", nullptr, {}, true}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zt::app
