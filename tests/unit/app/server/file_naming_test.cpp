/*
 * Pins down how a received file gets its name and its place on disk. An offered name is made legal
 * for Windows and checked against leaving the destination; the bytes go to a hidden temporary, and
 * commit() gives it the final name, with a count if that is taken. The destination tests share a
 * fixture with a fresh folder and a symlink leading out of it. The last two tests need no disk:
 * one drives the progress throttle with a clock moved by hand, the other reads browser and system
 * from user agent strings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/network/receive/file_saver.h"
#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/server/request_ext.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;

// Reserved device names are replaced in any letter case with the extension kept, but only when the
// whole stem matches, so console.txt passes. A trailing run of dots and spaces becomes one
// underscore. The cap of 255 counts bytes: 254 letters plus a two-byte character make 256, and
// cutting at 255 would split the character, so 254 remain.
TEST(FileNaming, LegalizeAppliesTheWindowsRules) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {"con.txt", "_.txt"},
      {"CON.txt", "_.txt"},
      {"com1.log", "_.log"},
      {"console.txt", "console.txt"},
      {"a:b?.txt", "a_b_.txt"},
      {"name. ", "name_"},
      {"tab\there", "tab_here"},
      {"", "untitled"},
      {".", "_"},
      {std::string(300, 'x'), std::string(255, 'x')},
      // A multi-byte character that would straddle the cap is dropped whole.
      {std::string(254, 'x') + "\xC3\xA9", std::string(254, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(legalizeWindowsName(c.in), c.out) << c.in;
}

TEST(FileNaming, WithCountReplacesANumberAndLowersTheExtension) {
  struct Case {
    std::string in;
    int count;
    std::string out;
  };
  const std::vector<Case> cases{
      {"report.pdf", 3, "report (3).pdf"}, {"Photo (2).JPG", 3, "Photo (3).jpg"},
      {"README", 2, "README (2)"},         {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"x(2).txt", 3, "x(2) (3).txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(withCount(c.in, c.count), c.out) << c.in;
}

class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart; remove_all then clears what an
    // earlier run with the same id may have left.
    _root = fs::temp_directory_path() /
            ("zt-naming-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_root);
    fs::create_directories(_root / "dest");
    fs::create_directories(_root / "outside");
    // A way out of the destination through an existing link. Whatever is written through it lands
    // in outside, which outsideIsEmpty() would show.
    fs::create_directory_symlink(_root / "outside", _root / "dest" / "link");
  }
  void TearDown() override { fs::remove_all(_root); }

  std::string dest() const { return (_root / "dest").string(); }
  bool outsideIsEmpty() const { return fs::is_empty(_root / "outside"); }

  fs::path _root;
};

TEST_F(DestinationTest, HostileAndOddNamesStayInsideTheDestination) {
  struct Case {
    std::string offered;
    std::optional<std::string> saved;  // none: refused
  };
  // Names with ".." are refused even where they would end up inside again, as in sub/../a.txt.
  // Backslashes separate folders like slashes, and each path part is made legal by itself, so
  // con/aux.txt becomes _/_.txt. The overlong last name is cut at 255 bytes, which loses its
  // extension.
  const std::vector<Case> cases{
      {"../a.txt", std::nullopt},
      {"sub/../a.txt", std::nullopt},
      {"sub/../../a.txt", std::nullopt},
      {"C:/Windows/a.txt", std::nullopt},
      {"C:\\Windows\\a.txt", std::nullopt},
      {"/etc/a.txt", std::nullopt},
      {"link/a.txt", std::nullopt},
      {"link/deeper/a.txt", std::nullopt},
      {"photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"photos\\b.jpg", "photos/b.jpg"},
      {"con/aux.txt", "_/_.txt"},
      {"trail./x.txt", "trail_/x.txt"},
      {"nul.txt", "_.txt"},
      {std::string(300, 'n') + ".txt", std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    if (!c.saved) {
      EXPECT_THROW(digestFilePathAndPrepareDirectory({}, c.offered, dest()), PathTraversalError);
      continue;
    }
    ClaimedFile file = digestFilePathAndPrepareDirectory({}, c.offered, dest());
    // The final name is settled at commit, so path() is compared after it.
    file.commit();
    EXPECT_EQ(file.path(), dest() + "/" + *c.saved);
    EXPECT_TRUE(fs::is_regular_file(file.path()));
  }
  EXPECT_TRUE(outsideIsEmpty());
}

TEST_F(DestinationTest, EqualNamesAreClaimedOnceEachWithTheNextCount) {
  // Saves that run at once: each name is taken when its file completes.
  std::vector<ClaimedFile> claimed;
  for (int i = 0; i < 3; ++i)
    claimed.push_back(digestFilePathAndPrepareDirectory({}, "report.pdf", dest()));
  // The order of the commits decides, not the order of the claims: the second claim completes
  // first and gets the plain name, then the first gets (2) and the third (3).
  for (int i : {1, 0, 2}) claimed[i].commit();
  EXPECT_EQ(claimed[1].fileName(), "report.pdf");
  EXPECT_EQ(claimed[0].fileName(), "report (2).pdf");
  EXPECT_EQ(claimed[2].fileName(), "report (3).pdf");
}

TEST_F(DestinationTest, BytesReachTheFinalNameOnlyWhenComplete) {
  ClaimedFile file = digestFilePathAndPrepareDirectory({}, "photos/big.bin", dest());
  // Goes straight to the descriptor, as a receive would, so the bytes are in the temporary without
  // any buffer to flush.
  ASSERT_EQ(::write(file.fd(), "abc", 3), 3);
  EXPECT_FALSE(fs::exists(dest() + "/photos/big.bin"));
  // Hidden in the destination itself, where the clean-up at start looks.
  EXPECT_EQ(fs::path(file.tempPath()).parent_path(), fs::path(dest()));
  EXPECT_TRUE(fs::path(file.tempPath()).filename().string().starts_with("."));
  EXPECT_EQ(fs::file_size(file.tempPath()), 3u);
  // A file that appeared meanwhile keeps its name.
  std::ofstream(dest() + "/photos/big.bin") << "other";
  // The name was free at the claim but is taken now, so commit() moves on to (2) instead of
  // overwriting. The sizes tell the files apart: 3 bytes here, 5 in the other.
  file.commit();
  EXPECT_EQ(file.path(), dest() + "/photos/big (2).bin");
  EXPECT_EQ(fs::file_size(file.path()), 3u);
  EXPECT_FALSE(fs::exists(file.tempPath()));

  ClaimedFile dropped = digestFilePathAndPrepareDirectory({}, "gone.bin", dest());
  const std::string temp = dropped.tempPath();
  // Dropping a claim deletes its temporary and never creates the final name.
  dropped.remove();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(dest() + "/gone.bin"));
}

TEST_F(DestinationTest, CleanUpRemovesOnlyTheRestsOfInterruptedReceives) {
  const std::string leftover = dest() + "/.zentrove-receive-0123456789abcdef.part";
  // Near misses that must survive: one without the hexadecimal id, one without the leading dot,
  // and one in a subfolder, since the search does not descend.
  const std::vector<std::string> kept = {dest() + "/.zentrove-receive-notours.part",
                                         dest() + "/zentrove-receive-0123456789abcdef.part",
                                         dest() + "/sub/.zentrove-receive-0123456789abcdef.part"};
  fs::create_directories(dest() + "/sub");
  for (const auto& path : kept) std::ofstream(path) << "x";
  std::ofstream(leftover) << "half a file";
  ClaimedFile running = digestFilePathAndPrepareDirectory({}, "running.bin", dest());

  // Exactly one is removed although the running receive has a temporary in the same folder.
  EXPECT_EQ(removeInterruptedReceives(dest()), 1);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(running.tempPath()));  // still being received
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(removeInterruptedReceives(dest() + "/missing"), 0);

  // A sender cannot have a finished file named like a temporary (and so deleted at start).
  ClaimedFile mimic =
      digestFilePathAndPrepareDirectory({}, ".zentrove-receive-fedcba9876543210.part", dest());
  // The name was free, yet it gets a count, which breaks the pattern the clean-up looks for.
  mimic.commit();
  EXPECT_EQ(mimic.fileName(), ".zentrove-receive-fedcba9876543210 (2).part");
}

// Subfolders named in an offer are created, but for a plain name the destination itself is not: a
// missing one is an error.
TEST_F(DestinationTest, PlainNameIntoMissingDestinationFails) {
  EXPECT_THROW(digestFilePathAndPrepareDirectory({}, "a.txt", dest() + "/missing"),
               std::system_error);
}

TEST_F(DestinationTest, CountedNameOfAMaximalNameStaysWithinTheCap) {
  const std::string name = std::string(251, 'm') + ".txt";  // 255 bytes
  ClaimedFile first = digestFilePathAndPrepareDirectory({}, name, dest());
  ClaimedFile second = digestFilePathAndPrepareDirectory({}, name, dest());
  first.commit();
  second.commit();
  EXPECT_EQ(first.fileName(), name);
  EXPECT_LE(second.fileName().size(), kMaxFileNameBytes);
  // The count adds 4 bytes to a name that already has 255, so the stem is shortened to make room
  // while the count and the extension stay whole.
  EXPECT_TRUE(second.fileName().ends_with(" (2).txt"));
}

TEST(ProgressNotifierRule, SmallRisesWithinTheIntervalAreStoredButNotAnnounced) {
  using namespace std::chrono_literals;
  ProgressNotifier::Clock::time_point now{};
  // The notifier asks this lambda for the time, so the steps below control the interval without
  // sleeping.
  ProgressNotifier progress([&] { return now; });
  int notified = 0;
  progress.addListener([&](const ProgressChange&) { ++notified; });
  struct Step {
    std::chrono::milliseconds advance;
    double value;
    int notifiedAfter;
  };
  // The first value is announced, then 0.11 and 0.115 are small rises that come too soon. The jump
  // to 0.20, the fall to 0.19 and both 1.0 values are announced after only 1 ms. The tiny step to
  // 0.201 is announced because 500 ms have passed.
  const std::vector<Step> steps{
      {0ms, 0.10, 1}, {10ms, 0.11, 1}, {10ms, 0.115, 1}, {1ms, 0.20, 2},    {1ms, 0.19, 3},
      {1ms, 1.0, 4},  {1ms, 1.0, 5},   {500ms, 0.2, 6},  {500ms, 0.201, 7},
  };
  for (const auto& step : steps) {
    now += step.advance;
    progress.setProgress("f", "s", step.value);
    EXPECT_EQ(notified, step.notifiedAfter) << step.value;
    // A finished file is announced and forgotten.
    EXPECT_DOUBLE_EQ(progress.getProgress("f", "s"), step.value >= 1.0 ? 0.0 : step.value);
  }
  progress.removeSession("s");
  EXPECT_DOUBLE_EQ(progress.getProgress("f", "s"), 0.0);
  progress.setProgress("f", "s", 0.3);
  EXPECT_EQ(notified, 9);  // removal notified, and the first value after it too
}

// The strings name several candidates, so the order of the checks decides: the first contains
// Chrome, Safari and Edg and counts as Chrome, and the iPhone string also contains "Mac OS X" but
// must give iOS.
TEST(UserAgent, BrowserAndSystemAreNamedByTheFirstMatch) {
  struct Case {
    std::string ua;
    std::optional<std::string> browser;
    std::optional<std::string> os;
  };
  const std::vector<Case> cases{
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0 Safari/537.36 Edg/120.0",
       "Chrome", "Windows"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", "Firefox",
       "Linux"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari/604.1", "Safari", "iOS"},
      {"insomnia/2023.5.8", "Insomnia", std::nullopt},
      {"curl/7.88.1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserAgentAnalyzer::getBrowser(c.ua), c.browser) << c.ua;
    EXPECT_EQ(UserAgentAnalyzer::getOS(c.ua), c.os) << c.ua;
  }
}

}  // namespace
}  // namespace zt::app
