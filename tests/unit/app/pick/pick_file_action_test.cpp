/*
 * Dispatches PickFileAction through a state container and checks what each picker option does to
 * the send selection and to the screen. For most tests the dialogs, clipboard and selection are
 * fakes put in by provider overrides, while the fake screen travels inside the action. The fakes
 * are prepared first, then pick() runs the action to its end, and only then are the texts from
 * added() and shown() compared. Tables cover the clipboard, file and folder outcomes. The last
 * test leaves the selection provider alone, so picks land in the application's own selection.
 */
#include "app/provider/pick/pick_file_action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/util/native/native_providers.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"
#include "tests/support/log_capture.h"
#include "tests/unit/app/native/fake_screen_context.h"
#include "tests/unit/app/native/fake_services.h"
#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::dialogs::DialogPickedFile;
using platform::dialogs::PlatformError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class PickFileActionTest : public ::testing::Test {
 protected:
  // Returns once the dispatched action has ended, so callers can assert straight away. An
  // exception that the action lets out comes out of this call, which the test with bad paths
  // relies on. It may be called repeatedly within one test; fakes and container keep their state
  // in between.
  void pick(FilePickerOption option) {
    loop.runUntilComplete(container->dispatchAsync(PickFileAction(option, screen)));
  }

  platform::os::testing::TempHome temp;
  zt::testing::LogCapture log;
  platform::EventLoop loop{"zt-pick-test"};
  std::shared_ptr<testing::FakeFileDialogs> dialogs = std::make_shared<testing::FakeFileDialogs>();
  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
  std::shared_ptr<testing::RecordingSelection> selection =
      std::make_shared<testing::RecordingSelection>();
  std::shared_ptr<testing::FakeScreenContext> screen =
      std::make_shared<testing::FakeScreenContext>();
  // Declared last because it is built from the loop and the fakes above. Members are destroyed in
  // reverse order, so the container goes while the loop it refers to still exists.
  std::unique_ptr<platform::state::Container> container =
      std::make_unique<platform::state::Container>(
          loop, std::vector<platform::state::Override>{
                    fileDialogServiceProvider.overrideWithValue(dialogs),
                    clipboardServiceProvider.overrideWithValue(clipboard),
                    sendSelectionTargetProvider.overrideWithValue(selection)});
};

// The name carries the time of the pick, so its shape is matched instead of a fixed text. Cases
// append the extension and the byte count, such as "\\.png\\|4".
const char* const kImageName = "binary:clipboard_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}";

// For the text, nullopt and "" differ: the first means the clipboard holds no text, the second is
// an empty text that is still added as a message.
struct ClipboardCase {
  const char* name;
  std::optional<std::string> text;
  std::optional<Bytes> image;
  std::optional<Bytes> png;        // what a BMP converts to
  // Each pattern must match a whole entry, not just a part of it.
  std::vector<std::string> added;  // patterns
  std::vector<std::string> shown;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ClipboardCase& c, std::ostream* os) {
  *os << c.name;
}

class ClipboardPickTest : public PickFileActionTest,
                          public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardPickTest, AddsWhatTheClipboardHolds) {
  clipboard->text = GetParam().text;
  clipboard->image = GetParam().image;
  clipboard->png = GetParam().png;
  pick(FilePickerOption::clipboard);
  // The patterns are known only at run time, so the matchers are collected in a vector. An empty
  // vector demands that nothing was added.
  std::vector<::testing::Matcher<std::string>> expected;
  for (const std::string& pattern : GetParam().added) expected.push_back(MatchesRegex(pattern));
  EXPECT_THAT(selection->added(), ElementsAreArray(expected));
  EXPECT_EQ(screen->shown(), GetParam().shown);
}

// The lengths 4, 5 and 6 of these arrays return as the byte counts in the expected entries. The
// leading bytes select the type; none of the arrays is a complete picture.
const Bytes kPng = {0x89, 0x50, 0x4E, 0x47};
const Bytes kBmp = {0x42, 0x4D, 1, 2, 3};
const Bytes kWebp = {0x52, 0x49, 0x46, 0x46, 0, 0};

// "Text" also offers an image, which must be ignored. A BMP that converts arrives with the
// converted bytes, hence 3 instead of 5 and the extension png; one that does not convert keeps its
// 5 bytes and bmp. WebP bytes are named png without being converted. Only an entirely empty
// clipboard brings up the snack bar.
INSTANTIATE_TEST_SUITE_P(
    Contents, ClipboardPickTest,
    ::testing::Values(
        ClipboardCase{"Text", "hello", kPng, std::nullopt, {"message:hello"}, {}},
        ClipboardCase{"EmptyText", "", std::nullopt, std::nullopt, {"message:"}, {}},
        ClipboardCase{
            "Png", std::nullopt, kPng, std::nullopt, {std::string(kImageName) + "\\.png\\|4"}, {}},
        ClipboardCase{"BmpBecomesPng",
                      std::nullopt,
                      kBmp,
                      Bytes{0x89, 0x50, 9},
                      {std::string(kImageName) + "\\.png\\|3"},
                      {}},
        ClipboardCase{"BmpThatDoesNotConvertStaysBmp",
                      std::nullopt,
                      kBmp,
                      std::nullopt,
                      {std::string(kImageName) + "\\.bmp\\|5"},
                      {}},
        ClipboardCase{"WebpIsNamedPngAndKept",
                      std::nullopt,
                      kWebp,
                      std::nullopt,
                      {std::string(kImageName) + "\\.png\\|6"},
                      {}},
        ClipboardCase{"Nothing",
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      {},
                      {"snackBar:No items in Clipboard."}}),
    [](const ::testing::TestParamInfo<ClipboardCase>& info) { return info.param.name; });

// A hit ends the search, so with text present the image and files are never requested. The record
// is cleared between the picks so that the second list shows one full pass over an empty
// clipboard.
TEST_F(PickFileActionTest, ClipboardReadsTextFirstThenImageThenFiles) {
  clipboard->text = "t";
  pick(FilePickerOption::clipboard);
  EXPECT_THAT(clipboard->asked, ElementsAre("text"));
  clipboard->text.reset();
  clipboard->asked.clear();
  pick(FilePickerOption::clipboard);
  EXPECT_THAT(clipboard->asked, ElementsAre("text", "image", "files"));
}

// Complements the table, whose entries show only the length, by comparing the bytes themselves.
TEST_F(PickFileActionTest, ClipboardImageBytesArriveUnchangedUnlessConverted) {
  clipboard->image = kWebp;
  pick(FilePickerOption::clipboard);
  ASSERT_EQ(selection->binaries.size(), 1u);
  EXPECT_EQ(selection->binaries[0], kWebp);
}

// The same empty clipboard as in the "Nothing" case, but an unmounted screen must not receive the
// snack bar.
TEST_F(PickFileActionTest, EmptyClipboardOnAClosedScreenShowsNothing) {
  screen->isMounted = false;
  pick(FilePickerOption::clipboard);
  EXPECT_THAT(screen->shown(), IsEmpty());
  EXPECT_THAT(selection->added(), IsEmpty());
}

// Entries read path|name|size. The name is the last part of the path, with its space kept, and the
// size is that of the file on disk: 5 for "12345" and 0 for the empty file, which is still
// accepted.
TEST_F(PickFileActionTest, CopiedFilesAreAddedAsPickedFiles) {
  platform::os::testing::writeText(temp.path() / "a b.txt", "12345");
  platform::os::testing::writeText(temp.path() / "c.png", "");
  clipboard->filePaths = {(temp.path() / "a b.txt").string(), (temp.path() / "c.png").string()};
  pick(FilePickerOption::clipboard);
  EXPECT_THAT(selection->added(),
              ElementsAre("file:" + (temp.path() / "a b.txt").string() + "|a b.txt|5",
                          "file:" + (temp.path() / "c.png").string() + "|c.png|0"));
}

// The valid file stands first on purpose: adding paths one by one would leave it in the selection
// when the second fails. A missing file and a directory both have to raise the error before
// anything is added.
TEST_F(PickFileActionTest, ACopiedPathThatIsNoFileFailsThePickAndAddsNothing) {
  platform::os::testing::writeText(temp.path() / "a.txt", "1");
  for (const fs::path& bad : {temp.path() / "missing.txt", temp.path()}) {
    clipboard->filePaths = {(temp.path() / "a.txt").string(), bad.string()};
    EXPECT_THROW(pick(FilePickerOption::clipboard), fs::filesystem_error) << bad;
  }
  EXPECT_THAT(selection->added(), IsEmpty());
}

// The two failures strike at different steps: dialogFailure when the dialog is asked, addFailure
// when the chosen files are handed to the selection. A null pointer means that the step succeeds.
struct FilesCase {
  const char* name;
  std::vector<DialogPickedFile> files;
  std::exception_ptr dialogFailure;
  std::exception_ptr addFailure;
  std::vector<std::string> added;
  std::vector<std::string> shown;
  std::string logged;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FilesCase& c, std::ostream* os) {
  *os << c.name;
}

class FilesPickTest : public PickFileActionTest, public ::testing::WithParamInterface<FilesCase> {};

// Every row ends in "popToRoot", failures included. The comparison covers order too, so the
// permission notice has to come before the return to the root page.
TEST_P(FilesPickTest, AddsTheChoiceAndAlwaysReturnsToTheRootPage) {
  dialogs->files = GetParam().files;
  dialogs->failure = GetParam().dialogFailure;
  selection->addFilesFailure = GetParam().addFailure;
  pick(FilePickerOption::files);
  EXPECT_EQ(selection->added(), GetParam().added);
  EXPECT_EQ(screen->shown(), GetParam().shown);
  // An empty text means the log is not checked, not that it must be empty.
  if (!GetParam().logged.empty()) {
    EXPECT_TRUE(log.contains(GetParam().logged));
  }
}

// The path need not exist, since the recording selection takes the place of the real one; the size
// 3 given here is what shows up in the entry.
const DialogPickedFile kPicked{"/srv/a.txt", "a.txt", 3, std::nullopt};

// A PlatformError with code "CANCELED" counts as the user's choice: an info line and no notice.
// The std::runtime_error cases, whether from the dialog or from adding, give a warning and
// "noPermission". An empty choice passes quietly.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FilesPickTest,
    ::testing::Values(
        FilesCase{
            "Chosen", {kPicked}, nullptr, nullptr, {"file:/srv/a.txt|a.txt|3"}, {"popToRoot"}, ""},
        FilesCase{"NothingChosen", {}, nullptr, nullptr, {}, {"popToRoot"}, ""},
        FilesCase{"CancelledAsError",
                  {},
                  std::make_exception_ptr(PlatformError("CANCELED", "closed")),
                  nullptr,
                  {},
                  {"popToRoot"},
                  "[INFO] [Zentrove.FilePicker] User canceled file picker"},
        FilesCase{"DialogFailed",
                  {},
                  std::make_exception_ptr(std::runtime_error("no portal")),
                  nullptr,
                  {},
                  {"noPermission", "popToRoot"},
                  "[WARNING] [Zentrove.FilePicker] Failed to pick files"},
        FilesCase{"UnreadableFile",
                  {kPicked},
                  nullptr,
                  std::make_exception_ptr(std::runtime_error("gone")),
                  {},
                  {"noPermission", "popToRoot"},
                  "[WARNING] [Zentrove.FilePicker] Failed to pick files"}),
    [](const ::testing::TestParamInfo<FilesCase>& info) { return info.param.name; });

// The failure is thrown by the folder dialog; there is no separate failure for adding, unlike in
// the files cases.
struct FolderCase {
  const char* name;
  bool mounted;
  std::optional<std::string> folder;
  std::exception_ptr failure;
  std::vector<std::string> added;
  std::vector<std::string> shown;
  std::string logged;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderPickTest : public PickFileActionTest,
                       public ::testing::WithParamInterface<FolderCase> {};

// "loading" must precede whatever the dialog leads to, and "popToRoot" must follow it even after
// an error.
TEST_P(FolderPickTest, ShowsTheBusyIndicatorUntilBackAtTheRootPage) {
  screen->isMounted = GetParam().mounted;
  dialogs->folder = GetParam().folder;
  dialogs->failure = GetParam().failure;
  pick(FilePickerOption::folder);
  EXPECT_EQ(selection->added(), GetParam().added);
  EXPECT_EQ(screen->shown(), GetParam().shown);
  if (!GetParam().logged.empty()) {
    EXPECT_TRUE(log.contains(GetParam().logged));
  }
}

// Cancelling, whether by an empty result or by an error, shows just the indicator and the return.
// "ScreenClosed" has a folder ready, yet nothing is added or shown: with an unmounted screen the
// pick ends without any visible effect.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FolderPickTest,
    ::testing::Values(
        FolderCase{
            "Chosen", true, "/srv/d", nullptr, {"folder:/srv/d"}, {"loading", "popToRoot"}, ""},
        FolderCase{"Cancelled", true, std::nullopt, nullptr, {}, {"loading", "popToRoot"}, ""},
        FolderCase{"CancelledAsError",
                   true,
                   std::nullopt,
                   std::make_exception_ptr(PlatformError("CANCELED", "closed")),
                   {},
                   {"loading", "popToRoot"},
                   ""},
        FolderCase{"DialogFailed",
                   true,
                   std::nullopt,
                   std::make_exception_ptr(std::runtime_error("no portal")),
                   {},
                   {"loading", "noPermission", "popToRoot"},
                   "[WARNING] [Zentrove.FilePicker] Failed to pick directory"},
        FolderCase{"ScreenClosed", false, "/srv/d", nullptr, {}, {}, ""}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// Three picks give two messages. Surrounding spaces survive, an empty text still counts as input,
// and nullopt, meaning no text was returned, adds nothing.
TEST_F(PickFileActionTest, TextPickerAddsTheTypedTextUnchanged) {
  screen->typedText = "  hi ";
  pick(FilePickerOption::text);
  screen->typedText = "";
  pick(FilePickerOption::text);
  screen->typedText.reset();
  pick(FilePickerOption::text);
  EXPECT_THAT(selection->added(), ElementsAre("message:  hi ", "message:"));
}

// These options must complete without an exception as well as without an effect, since an escaping
// one would fail the test inside pick().
TEST_F(PickFileActionTest, MobileOnlyPickersAreNotOffered) {
  pick(FilePickerOption::media);
  pick(FilePickerOption::app);
  EXPECT_THAT(selection->added(), IsEmpty());
  EXPECT_THAT(screen->shown(), IsEmpty());
}

// The screen may be null here because the action is only turned into text and never dispatched.
TEST(PickFileActionTextTest, NamesTheOption) {
  EXPECT_EQ(toString(PickFileAction(FilePickerOption::clipboard, nullptr)),
            "PickAction(option: FilePickerOption.clipboard)");
  EXPECT_EQ(toString(FilePickerOption::files), "FilePickerOption.files");
}

// Only the dialogs are replaced, so this covers the step that the recording selection hides from
// the other tests. A real file is written to stand behind the picked path.
TEST(SendSelectionBindingTest, PickedFilesAndTextsReachTheSendSelection) {
  platform::os::testing::TempHome temp;
  platform::os::testing::writeText(temp.path() / "Photo.JPG", "12345");
  auto dialogs = std::make_shared<testing::FakeFileDialogs>();
  dialogs->files = {
      DialogPickedFile{(temp.path() / "Photo.JPG").string(), "Photo.JPG", 5, std::nullopt}};
  auto screen = std::make_shared<testing::FakeScreenContext>();
  screen->typedText = "hi";
  platform::EventLoop loop("zt-pick-selection-test");
  platform::state::Container container(loop,
                                       {fileDialogServiceProvider.overrideWithValue(dialogs)});

  // The same file is picked twice and then a text once, so three picks must leave two entries: the
  // file first, the text after it.
  loop.runUntilComplete(container.dispatchAsync(PickFileAction(FilePickerOption::files, screen)));
  loop.runUntilComplete(container.dispatchAsync(PickFileAction(FilePickerOption::files, screen)));
  loop.runUntilComplete(container.dispatchAsync(PickFileAction(FilePickerOption::text, screen)));

  const SendSelection& files = container.read(selectedSendingFilesProvider);
  ASSERT_EQ(files.size(), 2u) << "the same file picked twice is selected once";
  EXPECT_EQ(files[0].name, "Photo.JPG");
  // The type is found despite the upper-case extension.
  EXPECT_EQ(files[0].fileType, common::FileType::image);
  EXPECT_EQ(files[0].size, 5);
  EXPECT_EQ(files[0].path, (temp.path() / "Photo.JPG").string());
  // A text has no file behind it; its content is carried as bytes.
  EXPECT_EQ(files[1].bytes, platform::bytesOf("hi"));
}

}  // namespace
}  // namespace zt::app
