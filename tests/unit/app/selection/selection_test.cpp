// The send selection: its actions, the argument and share-JSON loader, the folder reader and
// the file-name helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>
#include <functional>
#include <memory>

#include "app/provider/selection/cross_file_converters.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "platform/async/event_loop.h"
#include "platform/codec/bytes.h"
#include "platform/state/container.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using common::FileType;

fs::path writeFile(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zt-selection-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  template <typename A>
  auto run(A action) {
    if constexpr (std::is_base_of_v<platform::state::GlobalAction, A>) {
      return loop.runUntilComplete(container.dispatchAsync(std::move(action)));
    } else {
      return loop.runUntilComplete(
          container.dispatchAsync(selectedSendingFilesProvider, std::move(action)));
    }
  }
  const SendSelection& selection() { return container.read(selectedSendingFilesProvider); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& f : selection()) out.push_back(f.name);
    return out;
  }
  std::string textOf(const CrossFile& file) { return platform::textOf(*file.bytes); }

  platform::EventLoop loop{"zt-selection-test"};
  platform::state::Container container{loop};
  fs::path root;
};

TEST_F(SelectionTest, ArgumentsAddExistingFilesAndIgnoreFlagsAndMissingPaths) {
  const fs::path a = writeFile(root / "a.txt");
  const bool added =
      run(LoadSelectionFromArgsAction({"-v", a.string(), (root / "missing.txt").string()}));
  EXPECT_TRUE(added);
  ASSERT_EQ(selection().size(), 1u);
  EXPECT_EQ(selection()[0].name, "a.txt");
  EXPECT_EQ(selection()[0].fileType, FileType::text);
  EXPECT_EQ(selection()[0].path, a.string());
  EXPECT_TRUE(selection()[0].lastModified);
  EXPECT_TRUE(selection()[0].lastAccessed);
}

// A second launch hands over its arguments at once: the selection changes once for a run of
// files (a prompt opened by the first change must not see only part of them), in argument
// order, a repeated path once, and a text between two runs keeps its place.
TEST_F(SelectionTest, AHandOverOfManyFilesChangesTheSelectionOncePerRunOfFiles) {
  std::vector<std::string> args;
  for (int i = 0; i < 300; ++i)
    args.push_back(writeFile(root / ("f" + std::to_string(i))).string());
  args.push_back(args[7]);
  args.push_back("--text");
  args.push_back("between");
  args.push_back(writeFile(root / "last").string());
  std::vector<std::size_t> sizes;
  auto watching = container.watch(selectedSendingFilesProvider,
                                  [&](const SendSelection& s) { sizes.push_back(s.size()); });
  EXPECT_TRUE(run(LoadSelectionFromArgsAction(args)));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{300, 301, 302}));
  const std::vector<std::string> shown = names();
  ASSERT_EQ(shown.size(), 302u);
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(shown[static_cast<std::size_t>(i)], "f" + std::to_string(i));
  EXPECT_EQ(textOf(selection()[300]), "between");
  EXPECT_EQ(shown[301], "last");
}

TEST_F(SelectionTest, TextArgumentsAreTrimmedAndBlankOnesAddNothing) {
  struct Case {
    std::vector<std::string> args;
    bool added;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {{"--text", "  hello  "}, true, {"hello"}},
      {{"-t", "   "}, false, {}},
      {{"--share", R"({"content":" hi "})"}, true, {" hi "}},
      {{"--share", R"({"content":"  ","attachments":[null]})"}, true, {}},
      {{"--share", "--text", R"({"content":"j"})", "t"}, true, {"j", "t"}},
      {{"--text"}, false, {}},
  };
  for (const Case& c : cases) {
    run(ClearSelectionAction());
    const bool added = run(LoadSelectionFromArgsAction(c.args));
    EXPECT_EQ(added, c.added) << c.args[0];
    std::vector<std::string> texts;
    for (const auto& f : selection()) {
      EXPECT_EQ(f.fileType, FileType::text);
      EXPECT_TRUE(f.name.ends_with(".txt"));
      texts.push_back(textOf(f));
    }
    EXPECT_EQ(texts, c.texts) << c.args[0];
  }
}

TEST_F(SelectionTest, ShareJsonAddsItsAttachmentsAndRejectsBadShapes) {
  const fs::path pic = writeFile(root / "p.JPG");
  const std::string json =
      R"({"attachments":[{"path":")" + pic.string() + R"(","type":0}],"serviceName":"x"})";
  EXPECT_TRUE(run(LoadSelectionFromArgsAction({"--share", json})));
  ASSERT_EQ(names(), std::vector<std::string>{"p.JPG"});
  EXPECT_EQ(selection()[0].fileType, FileType::image);

  for (const std::string bad : {"[1]", "not json", R"({"attachments":[{"path":"x"}]})"}) {
    EXPECT_ANY_THROW(run(LoadSelectionFromArgsAction({"--share", bad}))) << bad;
  }
  EXPECT_EQ(selection().size(), 1u);
}

TEST_F(SelectionTest, FolderEntriesAreNamedByFolderAndRelativePath) {
  writeFile(root / "Docs" / "a.txt");
  writeFile(root / "Docs" / "sub" / "b.PNG");
  EXPECT_TRUE(run(LoadSelectionFromArgsAction({(root / "Docs").string()})));
  std::vector<std::string> got = names();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Docs/a.txt", "Docs/sub/b.PNG"}));
  for (const auto& f : selection()) {
    EXPECT_EQ(f.fileType, f.name.ends_with(".txt") ? FileType::text : FileType::image);
  }
  // The same folder again adds nothing new.
  run(AddDirectoryAction((root / "Docs").string()));
  EXPECT_EQ(selection().size(), 2u);
}

TEST_F(SelectionTest, FolderWalkFollowsLinksButNotCycles) {
  writeFile(root / "Top" / "a.txt");
  writeFile(root / "Elsewhere" / "e.txt");
  fs::create_directory_symlink(root / "Top", root / "Top" / "loop");
  fs::create_directory_symlink(root / "Elsewhere", root / "Top" / "link");
  std::vector<std::string> got;
  for (const auto& f : readDirectoryForSend(root / "Top")) got.push_back(f.name);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Top/a.txt", "Top/link/e.txt"}));
}

TEST_F(SelectionTest, FolderWalkLeavesTheLoopFree) {
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) writeFile(root / "Big" / (std::to_string(i) + ".bin"));
  run(AddMessageAction("kept"));
  // A loop blocked by the walk could tick once or twice at most while it lasts.
  const int ticks = loop.runUntilComplete([&]() -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    auto ticking = std::make_shared<std::pair<int, bool>>(0, true);
    auto timer = std::make_shared<asio::steady_timer>(executor);
    std::function<void()> tick = [ticking, timer, &tick] {
      timer->expires_after(std::chrono::milliseconds(1));
      timer->async_wait([ticking, &tick](boost::system::error_code) {
        if (!ticking->second) return;
        ++ticking->first;
        tick();
      });
    };
    tick();
    co_await container.dispatchAsync(selectedSendingFilesProvider,
                                     AddDirectoryAction((root / "Big").string()));
    ticking->second = false;
    timer->cancel();
    co_return ticking->first;
  }());
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(selection().size(), kFiles + 1u);
}

TEST_F(SelectionTest, MissingFolderFailsAndKeepsTheSelection) {
  run(AddMessageAction("kept"));
  EXPECT_ANY_THROW(run(AddDirectoryAction((root / "nope").string())));
  EXPECT_EQ(selection().size(), 1u);
}

TEST_F(SelectionTest, SamePathIsAddedOncePerSelectionButTwiceInOneAction) {
  const std::string a = writeFile(root / "a.bin").string();
  AddFilesAction<std::string> twice({a, a}, &CrossFileConverters::convertFile);
  run(std::move(twice));
  EXPECT_EQ(selection().size(), 2u);
  AddFilesAction<std::string> again({a}, &CrossFileConverters::convertFile);
  run(std::move(again));
  EXPECT_EQ(selection().size(), 2u);
}

TEST_F(SelectionTest, FailingConversionLeavesTheSelectionAsItWas) {
  const std::string a = writeFile(root / "a.bin").string();
  AddFilesAction<std::string> add({a, (root / "missing").string()},
                                  &CrossFileConverters::convertFile);
  EXPECT_ANY_THROW(run(std::move(add)));
  EXPECT_TRUE(selection().empty());
}

TEST_F(SelectionTest, MessagesAndBinariesAreHeldInMemory) {
  run(AddMessageAction("héllo"));
  run(AddMessageAction("héllo"));
  run(AddBinaryAction(platform::Bytes{1, 2, 3}, "clip.png"));
  ASSERT_EQ(selection().size(), 3u);
  EXPECT_EQ(selection()[0].size, 6);  // UTF-8 bytes
  EXPECT_NE(selection()[0].name, selection()[1].name);
  EXPECT_EQ(selection()[2].fileType, FileType::image);
  EXPECT_EQ(selection()[2].thumbnail, selection()[2].bytes);
  run(ClearSelectionAction());
  EXPECT_TRUE(selection().empty());
}

TEST_F(SelectionTest, ApplicationBecomesApkNamedWithVersion) {
  const fs::path package = writeFile(root / "notes.apk", "12345");
  InstalledApplication app{.appName = "  Notes ",
                           .versionName = "2.1",
                           .packagePath = package.string(),
                           .iconBase64 = "AQID"};
  const CrossFile file = loop.runUntilComplete(CrossFileConverters::convertApplication(app));
  EXPECT_EQ(file.name, "Notes - v2.1.apk");
  EXPECT_EQ(file.fileType, FileType::apk);
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.thumbnail, (platform::Bytes{1, 2, 3}));
  EXPECT_FALSE(file.bytes);
}

TEST(FilePathHelpersTest, ExtensionNameAndType) {
  struct Case {
    std::string path;
    std::string ext;
    std::string name;
    FileType type;
  };
  const std::vector<Case> cases{
      {"Photo.JPG", "jpg", "Photo.JPG", FileType::image},
      {"archive.tar.gz", "gz", "archive.tar.gz", FileType::other},
      {"movie.MOV", "mov", "movie.MOV", FileType::video},
      {"scan.tiff", "tiff", "scan.tiff", FileType::other},
      {"README", "", "README", FileType::other},
      {"C:\\dir.v2\\file", "v2\\file", "file", FileType::other},
      {"a/b/", "", "", FileType::other},
      {"x/doc.pdf", "pdf", "doc.pdf", FileType::pdf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
    EXPECT_EQ(fileName(c.path), c.name) << c.path;
    EXPECT_EQ(guessFileType(c.path), c.type) << c.path;
  }
  EXPECT_EQ(withFileNameKeepExtension("a.JPG", "b"), "b.jpg");
  EXPECT_EQ(withFileNameKeepExtension("a", "b"), "b.");
}

TEST(FilePathHelpersTest, ReadableFileSizeRoundsToOneDecimal) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {512, "512 B"},      {1023, "1023 B"},          {1024, "1.0 KB"},
      {1572864, "1.5 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(asReadableFileSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace zt::app
