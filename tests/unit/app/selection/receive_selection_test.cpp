// The receive selection: counter and random renaming, select/unselect/rename, and the
// file-name rule the renaming dialogs check.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/provider/selection/selected_receiving_files_notifier.h"
#include "tests/support/case_name.h"

namespace zt::app {
namespace {

namespace rs = receive_selection;
using common::FileDto;

std::vector<FileDto> offer(const std::vector<std::string>& names) {
  std::vector<FileDto> files;
  for (std::size_t i = 0; i < names.size(); ++i)
    files.push_back(FileDto{.id = "f" + std::to_string(i), .fileName = names[i]});
  return files;
}

std::vector<std::string> namesOf(const ReceivingSelections& all, const std::string& offerId) {
  std::vector<std::string> out;
  for (const auto& [id, name] : rs::selectionFor(all, offerId)) out.push_back(name);
  return out;
}

std::vector<std::string> numbered(const std::string& stem, int from, int to,
                                  const std::string& ext) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(stem + std::to_string(i) + ext);
  return out;
}

struct CounterCase {
  std::string label;
  std::vector<std::string> names;
  std::string prefix;
  bool padZero;
  bool sortFirst;
  std::vector<std::string> expected;
};

class CounterRenamingTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterRenamingTest, NumbersTheSelectedFiles) {
  const CounterCase& c = GetParam();
  const ReceivingSelections s = rs::setFiles({}, "s", offer(c.names));
  EXPECT_EQ(namesOf(rs::applyCounter(s, c.padZero, c.prefix, "s", c.sortFirst), "s"), c.expected);
}

std::vector<std::string> padded(int n, int width) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) {
    std::string d = std::to_string(i);
    out.push_back("IMG_" + std::string(std::size_t(width) - d.size(), '0') + d + ".jpg");
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterRenamingTest,
    ::testing::Values(
        CounterCase{"twelve padded to two digits", numbered("photo", 1, 12, ".jpg"), "IMG_", true,
                    false, padded(12, 2)},
        CounterCase{"nine have nothing to pad", numbered("photo", 1, 9, ".jpg"), "IMG_", true,
                    false, padded(9, 1)},
        CounterCase{"a hundred padded to three", numbered("photo", 1, 100, ".jpg"), "IMG_", true,
                    false, padded(100, 3)},
        CounterCase{"twelve unpadded", numbered("photo", 1, 12, ".jpg"), "IMG_", false, false,
                    numbered("IMG_", 1, 12, ".jpg")},
        CounterCase{"extension lower-cased, none keeps the dot, last one only",
                    {"Photo.JPG", "README", "archive.tar.gz"},
                    "x",
                    false,
                    false,
                    {"x1.jpg", "x2.", "x3.gz"}},
        CounterCase{"sorted first: capitals before small letters",
                    {"b.txt", "B.txt", "a.txt"},
                    "",
                    false,
                    true,
                    {"1.txt", "2.txt", "3.txt"}},
        CounterCase{
            "empty prefix numbers only", {"a.png", "b"}, "", false, false, {"1.png", "2."}}),
    [](const auto& info) { return test_support::caseName(info.param.label); });

TEST(ReceiveSelectionTest, SortFirstNumbersInCodeUnitOrderAndKeepsThatOrder) {
  const ReceivingSelections s = rs::setFiles({}, "s", offer({"b.txt", "B.txt", "a.txt"}));
  const FileNameSelection out = rs::selectionFor(rs::applyCounter(s, false, "", "s", true), "s");
  ASSERT_EQ(out.size(), 3u);
  // B.txt (f1), a.txt (f2), b.txt (f0).
  EXPECT_EQ(out[0], (std::pair<std::string, std::string>{"f1", "1.txt"}));
  EXPECT_EQ(out[1], (std::pair<std::string, std::string>{"f2", "2.txt"}));
  EXPECT_EQ(out[2], (std::pair<std::string, std::string>{"f0", "3.txt"}));
}

TEST(ReceiveSelectionTest, CounterAndRandomLeaveUnselectedFilesOut) {
  ReceivingSelections s = rs::setFiles({}, "s", offer({"a.jpg", "clip.MP4", "c.jpg"}));
  s = rs::unselect(s, "s", "f0");
  EXPECT_EQ(namesOf(rs::applyCounter(s, false, "n", "s", false), "s"),
            (std::vector<std::string>{"n1.mp4", "n2.jpg"}));

  int calls = 0;
  const ReceivingSelections random = rs::applyRandom(s, "s", [&calls] {
    ++calls;
    return "0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(calls);
  });
  EXPECT_EQ(namesOf(random, "s"),
            (std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-708677289501.mp4",
                                      "0f8fad5b-d9cb-469f-a165-708677289502.jpg"}));
  EXPECT_EQ(rs::selectionFor(random, "s")[0].first, "f1");
}

TEST(ReceiveSelectionTest, NotifierRandomNamesAreFreshUuidsWithTheOldExtension) {
  SelectedReceivingFilesNotifier n;
  n.setFiles("s", offer({"clip.MP4", "clip.MP4"}));
  n.applyRandom("s");
  const FileNameSelection& out = n.selectionFor("s");
  const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::regex_match(out[0].second, uuid)) << out[0].second;
  EXPECT_NE(out[0].second, out[1].second);
}

TEST(ReceiveSelectionTest, SelectRenameAndUndoKeepPositionsAndOldValues) {
  const std::vector<FileDto> files = offer({"a.jpg", "b.jpg", "c.jpg"});
  const ReceivingSelections start = rs::setFiles({}, "s", files);
  ReceivingSelections s = rs::unselect(start, "s", "f0");
  s = rs::rename(s, "s", "f2", "z.jpg");
  s = rs::select(s, "s", files[0]);  // back at the end, under its offered name
  EXPECT_EQ(namesOf(s, "s"), (std::vector<std::string>{"b.jpg", "z.jpg", "a.jpg"}));
  EXPECT_EQ(namesOf(start, "s"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  // A file that is no longer selected is not brought back by a rename.
  EXPECT_EQ(namesOf(rs::rename(rs::unselect(s, "s", "f1"), "s", "f1", "q"), "s"),
            (std::vector<std::string>{"z.jpg", "a.jpg"}));
  EXPECT_EQ(namesOf(rs::setFiles(s, "s", files), "s"),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_TRUE(rs::selectionFor(rs::clearSession(s, "s"), "s").empty());
  EXPECT_TRUE(rs::selectionFor(s, "other").empty());
  EXPECT_FALSE(rs::rename(s, "other", "f1", "q").contains("other"));
}

struct NameCase {
  std::string label;
  std::string name;
  bool valid;
};

class FileNameRuleTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameRuleTest, Decides) {
  EXPECT_EQ(isValidFileName(GetParam().name), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameRuleTest,
    ::testing::Values(
        NameCase{"reserved device name", "con.txt", false},
        NameCase{"reserved in capitals", "LPT9", false},
        NameCase{"reserved name plus digit is fine", "con1.txt", true},
        NameCase{"com0 is not reserved", "com0.txt", true}, NameCase{"colon", "a:b", false},
        NameCase{"star", "a*b", false}, NameCase{"backslash", "a\\b", false},
        NameCase{"single dot", ".", false}, NameCase{"two dots", "..", false},
        NameCase{"empty", "", false}, NameCase{"255 characters", std::string(255, 'a'), true},
        NameCase{"256 characters", std::string(256, 'a'), false},
        NameCase{"trailing dot", "name.", false}, NameCase{"trailing space", "name ", false},
        NameCase{"tab inside", "a\tb", false},
        NameCase{"NUL inside", std::string("a\0b", 3), false},
        NameCase{"delete character", "a\x7f", false}, NameCase{"leading dot", ".hidden", true},
        NameCase{"non-ASCII", "f\xC3\xBCr.txt", true}, NameCase{"plain", "holiday.jpg", true}),
    [](const auto& info) { return test_support::caseName(info.param.label); });

}  // namespace
}  // namespace zt::app
