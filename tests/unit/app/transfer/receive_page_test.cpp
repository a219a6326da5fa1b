// The receive page, its options page and the renaming dialogs, driven by a fake view model.

#include "app/pages/transfer/receive_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/pages/transfer/receive_options_page.h"
#include "fake_receive_page_vm.h"
#include "tests/support/case_name.h"

namespace zt::app {
namespace {

using testing::FakeReceivePageVm;

// Handling one event can queue another, so a single pass may leave layout or refresh work behind.
// Four passes are a fixed bound that waits for no timer.
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// Ids and names count from zero: files(2) gives f0/photo0.jpg and f1/photo1.jpg, and files(0) an
// empty list. Tests below compare against these literals, and the size of 1024 is what the options
// page prints as "1.0 KB".
std::vector<common::FileDto> files(int n) {
  std::vector<common::FileDto> out;
  for (int i = 0; i < n; ++i)
    out.push_back(common::FileDto{.id = "f" + std::to_string(i),
                                  .fileName = "photo" + std::to_string(i) + ".jpg",
                                  .size = 1024,
                                  .fileType = common::FileType::image});
  return out;
}

// The base offer that other tests copy and then alter. It has an address but no device model and
// no favourite alias, so the name label falls back to the sender's alias and the model badge stays
// hidden.
ReceiveOffer fileOffer(int n) {
  return ReceiveOffer{.sessionId = "s1",
                      .status = common::SessionStatus::waiting,
                      .sender = common::Device{.ip = "192.168.1.23", .alias = "Anna's phone"},
                      .files = files(n),
                      .destinationDirectory = "/home/me/Downloads"};
}

// The link flag comes from the real isWebLink, so the page tests using this offer also depend on
// that classification. The one file stays in the offer beside the message.
ReceiveOffer textOffer(const std::string& text) {
  ReceiveOffer offer = fileOffer(1);
  offer.message = text;
  offer.isLink = isWebLink(text);
  return offer;
}

// Holds one shown page with its fake view model and records what leaves the page. The callbacks
// capture this, so a rig must stay where it was built and not be moved. The view model is declared
// before the page because members are initialised in that order and the page is built from it.
struct PageRig {
  explicit PageRig(ReceiveOffer offer, QSize size = {600, 800})
      : vm(std::make_shared<FakeReceivePageVm>(std::move(offer))),
        page(std::make_unique<ReceivePage>(vm)) {
    // Replaced before any click, so opening a link is only recorded and no browser starts.
    page->openUrl = [this](const QString& url) { opened.push_back(url); };
    QObject::connect(page.get(), &ReceivePage::closed, [this] { ++closedCount; });
    // The size is set before the first show, so the page's first layout already sees the height
    // that the compact test varies.
    page->resize(size);
    page->show();
    // The page selects every file in its first frame, so tests may read the selection and the
    // enabled state of Accept as soon as the rig exists.
    settle();
  }
  std::shared_ptr<FakeReceivePageVm> vm;
  std::unique_ptr<ReceivePage> page;
  std::vector<QString> opened;
  int closedCount = 0;
};

// One file gets the singular wording without a number. Zero takes the plural form with its number,
// and Accept stays visible even then.
TEST(ReceivePageTest, SubtitleCountsTheOfferedFiles) {
  const std::vector<std::pair<int, QString>> cases{
      {1, QStringLiteral("wants to send you a file")},
      {3, QStringLiteral("wants to send you 3 files")},
      {0, QStringLiteral("wants to send you 0 files")}};
  for (const auto& [n, text] : cases) {
    PageRig rig(fileOffer(n));
    EXPECT_EQ(rig.page->subtitle()->text(), text) << n;
    EXPECT_TRUE(rig.page->button("acceptButton")->isVisible());
  }
}

TEST(ReceivePageTest, AddressBadgeTogglesBetweenItsLastPartAndTheWholeAddress) {
  PageRig rig(fileOffer(1));
  EXPECT_EQ(rig.page->nameLabel()->text(), QStringLiteral("Anna's phone"));
  EXPECT_EQ(rig.page->addressBadge()->text(), QStringLiteral("#23"));
  EXPECT_FALSE(rig.page->modelBadge()->isVisible());
  QTest::mouseClick(rig.page->addressBadge(), Qt::LeftButton);
  EXPECT_EQ(rig.page->addressBadge()->text(), QStringLiteral("192.168.1.23"));
  QTest::mouseClick(rig.page->addressBadge(), Qt::LeftButton);
  EXPECT_EQ(rig.page->addressBadge()->text(), QStringLiteral("#23"));

  // The same live page now gets a sender without an IP address. The badge has no shorter and
  // longer form in this case, so a click leaves it at "WebRTC". The labels are read right after
  // setOffer with no event pass between, so the page has to refresh within that call.
  ReceiveOffer webrtc = fileOffer(1);
  webrtc.sender.ip.reset();
  webrtc.sender.deviceModel = "Pixel 8";
  webrtc.favoriteAlias = "Anna";
  rig.vm->setOffer(webrtc);
  EXPECT_EQ(rig.page->addressBadge()->text(), QStringLiteral("WebRTC"));
  QTest::mouseClick(rig.page->addressBadge(), Qt::LeftButton);
  EXPECT_EQ(rig.page->addressBadge()->text(), QStringLiteral("WebRTC"));
  EXPECT_EQ(rig.page->modelBadge()->text(), QStringLiteral("Pixel 8"));
  EXPECT_EQ(rig.page->nameLabel()->text(), QStringLiteral("Anna"));  // the favourite's alias
}

// The label becomes the generated test's name, and GoogleTest needs those names to be unique
// within the suite.
struct LinkCase {
  std::string label;
  std::string text;
  bool link;
};

class WebLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WebLinkTest, OnlyWholeHttpAddressesWithoutFragmentAreLinks) {
  EXPECT_EQ(isWebLink(GetParam().text), GetParam().link) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebLinkTest,
    ::testing::Values(LinkCase{"https path", "https://x/y", true},
                      LinkCase{"with fragment", "https://x/y#z", false},
                      LinkCase{"plain http with port and query", "http://host:8080/a?b=c", true},
                      LinkCase{"capital scheme", "HTTPS://example.org", true},
                      LinkCase{"file scheme", "file:///etc/passwd", false},
                      LinkCase{"javascript scheme", "javascript:alert(1)", false},
                      LinkCase{"custom handler", "steam://run/10", false},
                      LinkCase{"mailto", "mailto:a@b.c", false},
                      LinkCase{"no host", "https:///path", false},
                      LinkCase{"plain word", "hello", false},
                      LinkCase{"text around it", "see https://x/y", false},
                      LinkCase{"trailing newline", "https://x/y\n", false}),
    [](const auto& info) { return test_support::caseName(info.param.label); });

TEST(ReceivePageTest, ALinkOffersOpenOnlyAWebAddressAndAMessageOnlyCopy) {
  PageRig link(textOffer("https://x/y"));
  EXPECT_EQ(link.page->subtitle()->text(), QStringLiteral("sent you a link:"));
  EXPECT_EQ(link.page->messageCard()->toPlainText(), QStringLiteral("https://x/y"));
  ASSERT_TRUE(link.page->button("openButton")->isVisible());
  EXPECT_FALSE(link.page->button("acceptButton")->isVisible());
  // One click opens the address, accepts the offer and closes the page, which is why all the
  // counters below move together.
  link.page->button("openButton")->click();
  EXPECT_EQ(link.opened, std::vector<QString>{QStringLiteral("https://x/y")});
  EXPECT_EQ(link.vm->accepts, 1);
  EXPECT_EQ(link.closedCount, 1);
  EXPECT_EQ(link.vm->declines, 1);  // the pop's decline, a no-op after the accept

  // Both texts look like addresses but are not web links, so they are shown as plain messages. The
  // clipboard is shared by the whole application, so the second round passes only if its own text
  // replaced the first. Copying also accepts the offer.
  for (const std::string text : {"https://x/y#z", "file:///etc/passwd"}) {
    PageRig message(textOffer(text));
    EXPECT_EQ(message.page->subtitle()->text(), QStringLiteral("sent you a message:")) << text;
    EXPECT_FALSE(message.page->button("openButton")->isVisible()) << text;
    message.page->button("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(text));
    EXPECT_TRUE(message.opened.empty());
    EXPECT_EQ(message.vm->accepts, 1);
  }
}

// Only the height differs between the two rigs, so it alone causes the smaller name. The test
// fixes the result at 500 and 800 pixels, not the exact height where the layout switches.
TEST(ReceivePageTest, ShortWindowsShowTextOffersCompact) {
  PageRig tall(textOffer("hello"), {600, 800});
  PageRig compact(textOffer("hello"), {600, 500});
  EXPECT_EQ(compact.page->nameLabel()->font().pixelSize(), 32);
  EXPECT_EQ(tall.page->nameLabel()->font().pixelSize(), 48);
}

TEST(ReceivePageTest, AnswersAndTheCancelledAndVanishedOffers) {
  PageRig rig(fileOffer(2));
  // The first frame selected every file, so Accept is enabled.
  EXPECT_EQ(rig.vm->selection().size(), 2u);
  EXPECT_TRUE(rig.page->button("acceptButton")->isEnabled());
  rig.page->button("acceptButton")->click();
  EXPECT_EQ(rig.vm->accepts, 1);
  EXPECT_EQ(rig.closedCount, 0);  // Accept leaves the page to its pusher
  rig.page->button("declineButton")->click();
  EXPECT_EQ(rig.vm->declines, 2);  // the button, then the pop
  EXPECT_EQ(rig.closedCount, 1);

  // The offer is built by a lambda called on the spot, so the cancelled status is already set when
  // the page is constructed and first shown.
  PageRig canceled([] {
    ReceiveOffer o = fileOffer(1);
    o.status = common::SessionStatus::canceledBySender;
    return o;
  }());
  EXPECT_TRUE(canceled.page->canceledNotice()->isVisible());
  EXPECT_EQ(canceled.page->canceledNotice()->text(),
            QStringLiteral("The sender has canceled the request."));
  EXPECT_FALSE(canceled.page->button("optionsButton")->isVisible());
  EXPECT_FALSE(canceled.page->button("acceptButton")->isVisible());
  canceled.page->button("closeButton")->click();
  EXPECT_EQ(canceled.vm->closes, 1);
  EXPECT_EQ(canceled.closedCount, 1);

  // An offer without a status stands for a session that no longer exists. The rig still owns the
  // page after it reported closed, so it can be handed this last offer and must go blank.
  ReceiveOffer gone = fileOffer(1);
  gone.status.reset();
  canceled.vm->setOffer(gone);
  EXPECT_TRUE(canceled.page->isEmptyPage());
}

// An offer that failed before it could be answered (its sender went silent, say) ends the page
// with the error and leaves only Close.
TEST(ReceivePageTest, AnOfferThatFailedBeforeItsAnswerShowsTheErrorAndOnlyClose) {
  // The notice used for a cancelled request also carries the failure, and here it shows the
  // offer's own error text word for word.
  PageRig failed([] {
    ReceiveOffer o = fileOffer(0);
    o.status = common::SessionStatus::finishedWithErrors;
    o.error = "Peer inactive";
    return o;
  }());
  EXPECT_TRUE(failed.page->canceledNotice()->isVisible());
  EXPECT_EQ(failed.page->canceledNotice()->text(), QStringLiteral("Peer inactive"));
  EXPECT_FALSE(failed.page->button("acceptButton")->isVisible());
  EXPECT_FALSE(failed.page->button("declineButton")->isVisible());
  failed.page->button("closeButton")->click();
  EXPECT_EQ(failed.closedCount, 1);
}

// Both pages share one view model, so a tick on the options page must reach the Accept button of
// the receive page without any direct link between them.
TEST(ReceiveOptionsPageTest, UncheckingEveryFileDisablesAcceptAndUndoSelectsAllAgain) {
  PageRig rig(fileOffer(2));
  ReceiveOptionsPage options(rig.vm);
  options.show();
  EXPECT_EQ(options.destinationLabel()->text(), QStringLiteral("/home/me/Downloads"));
  EXPECT_EQ(options.stateLabel(0)->text(), QStringLiteral("Unchanged - 1.0 KB"));
  options.checkBox(0)->click();
  options.checkBox(1)->click();
  EXPECT_TRUE(rig.vm->selection().empty());
  EXPECT_FALSE(rig.page->button("acceptButton")->isEnabled());
  EXPECT_EQ(options.stateLabel(1)->text(), QStringLiteral("Skipped - 1.0 KB"));
  EXPECT_FALSE(options.editButton(1)->isEnabled());
  // Ticking a file again brings it back under its offered name, as the edit hook below confirms by
  // receiving photo1.jpg for both arguments.
  options.checkBox(1)->click();
  EXPECT_TRUE(rig.page->button("acceptButton")->isEnabled());

  // The hook stands in for the rename dialog, which would otherwise wait for a user.
  options.editName = [](const QString& original, const QString& current) {
    EXPECT_EQ(original, QStringLiteral("photo1.jpg"));
    EXPECT_EQ(current, QStringLiteral("photo1.jpg"));
    return std::optional<QString>(QStringLiteral("holiday.jpg"));
  };
  QTest::mouseClick(options.editButton(1), Qt::LeftButton);
  EXPECT_EQ(options.nameLabel(1)->text(), QStringLiteral("holiday.jpg"));
  EXPECT_EQ(options.stateLabel(1)->text(), QStringLiteral("Renamed - 1.0 KB"));

  // Before this click only f1 is selected, under the name holiday.jpg. Undo has to restore the
  // unticked f0 and the offered name of f1, in the order of the offer.
  QTest::mouseClick(options.button("undoButton"), Qt::LeftButton);
  EXPECT_EQ(rig.vm->selection(), (FileNameSelection{{"f0", "photo0.jpg"}, {"f1", "photo1.jpg"}}));

  // A picked path with backslashes is shown with forward slashes.
  options.pickDirectory = [] { return std::optional<std::string>("C:\\Users\\me\\Downloads"); };
  QTest::mouseClick(options.button("pickDestinationButton"), Qt::LeftButton);
  EXPECT_EQ(options.destinationLabel()->text(), QStringLiteral("C:/Users/me/Downloads"));

  ReceiveOffer webrtc = fileOffer(2);
  webrtc.destinationDirectory.reset();
  rig.vm->setOffer(webrtc);
  EXPECT_TRUE(options.isBlank());
}

struct RenameCase {
  std::string label;
  QString original;
  QString typed;
  std::optional<QString> result;  // none: the dialog stays open
  QString error;
};

class FileNameDialogTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(FileNameDialogTest, SubmitsValidNamesWithTheOfferedExtension) {
  const RenameCase& c = GetParam();
  FileNameInputDialog dialog(c.original, c.original);
  dialog.field()->setText(c.typed);
  dialog.submit();
  EXPECT_EQ(dialog.name(), c.result);
  EXPECT_EQ(dialog.errorLabel()->text(), c.error);
}

// One message covers every refusal except the empty name: reserved names, a lone dot, excess
// length and a trailing space as well as bad characters.
const QString kInvalid = QStringLiteral("Filename contains invalid characters");

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameDialogTest,
    ::testing::Values(
        RenameCase{"no extension takes the offered one lower-cased", "IMG_2.JPG", "holiday",
                   QStringLiteral("holiday.jpg"), ""},
        RenameCase{"own extension kept", "IMG_2.JPG", "holiday.png", QStringLiteral("holiday.png"),
                   ""},
        RenameCase{"nothing to add", "README", "notes", QStringLiteral("notes"), ""},
        RenameCase{"empty", "a.txt", "", std::nullopt, QStringLiteral("Filename cannot be empty")},
        RenameCase{"reserved", "a.txt", "con.txt", std::nullopt, kInvalid},
        RenameCase{"colon", "a.txt", "a:b", std::nullopt, kInvalid},
        RenameCase{"single dot", "a.txt", ".", std::nullopt, kInvalid},
        RenameCase{"256 characters", "a.txt", QString(256, QLatin1Char('a')), std::nullopt,
                   kInvalid},
        RenameCase{"trailing space as typed", "a.txt", "b.txt ", std::nullopt, kInvalid},
        RenameCase{"reserved plus digit", "a.txt", "con1.txt", QStringLiteral("con1.txt"), ""}),
    [](const auto& info) { return test_support::caseName(info.param.label); });

TEST(QuickActionsDialogTest, InvalidPrefixBlocksConfirmAndCounterRenamesTheSelection) {
  FakeReceivePageVm vm(fileOffer(3));
  vm.setSelection({{"f0", "b.txt"}, {"f1", "B.txt"}, {"f2", "a.txt"}});
  QuickActionsDialog dialog(vm);
  EXPECT_EQ(dialog.exampleLabel()->text(), QStringLiteral("Example: 4.jpg"));
  dialog.prefixField()->setText(QStringLiteral("a/b"));
  // The dialog is never shown, so isVisible() would be false in either state. isHidden() still
  // tells whether the label itself was hidden.
  EXPECT_FALSE(dialog.invalidLabel()->isHidden());
  dialog.confirm();
  EXPECT_EQ(vm.selection()[0].second, "b.txt");  // nothing happened
  dialog.prefixField()->setText(QStringLiteral("x_"));
  EXPECT_TRUE(dialog.invalidLabel()->isHidden());
  dialog.padZero()->setChecked(true);
  EXPECT_EQ(dialog.exampleLabel()->text(), QStringLiteral("Example: x_04.jpg"));
  dialog.sortFirst()->setChecked(true);
  dialog.confirm();
  // Sorting is case-sensitive: "B.txt" comes before "a.txt", then "b.txt", so f1, f2, f0 get 1, 2,
  // 3. Padding is on, but three files need only one digit, so no zero is added, unlike in the
  // example label.
  EXPECT_EQ(vm.selection(),
            (FileNameSelection{{"f1", "x_1.txt"}, {"f2", "x_2.txt"}, {"f0", "x_3.txt"}}));

  QuickActionsDialog random(vm);
  random.button("randomButton")->click();
  EXPECT_TRUE(random.exampleLabel()->text().endsWith(QStringLiteral(".jpg")));
  random.confirm();
  for (const auto& [id, name] : vm.selection()) {
    // The example always ends in .jpg, but each file keeps its own extension: 36 random characters
    // plus the 4 of ".txt".
    EXPECT_EQ(name.size(), 36u + 4u) << name;
    EXPECT_TRUE(QString::fromStdString(name).endsWith(QStringLiteral(".txt")));
  }
}

}  // namespace
}  // namespace zt::app
