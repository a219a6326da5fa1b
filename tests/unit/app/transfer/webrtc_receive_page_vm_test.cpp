// The receive page over an offer that came through signaling: it shows the service's content as
// it changes, and only the first answer goes on, with the selection (under the names the user
// gave) and the destination.

#include "app/pages/transfer/webrtc_receive_page_vm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "app/pages/transfer/receive_page.h"

namespace zt::app {
namespace webrtc_receive_page_vm_test {

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

ReceiveOffer twoFiles() {
  return ReceiveOffer{
      .sessionId = "s1",
      .status = common::SessionStatus::waiting,
      .sender = common::Device{.alias = "Driver"},
      .files = {common::FileDto{.id = "f0", .fileName = "../escape.bin", .size = 40'000},
                common::FileDto{.id = "f1", .fileName = "notes.txt", .size = 5}}};
}

struct Answers {
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> accepted;
  int declined = 0;
  WebRtcReceivePageVm::Hooks hooks() {
    return {[this](std::map<std::string, std::string> files, std::string folder) {
              accepted.emplace_back(std::move(files), std::move(folder));
            },
            [this] { ++declined; }};
  }
};

TEST(WebRtcReceivePageVm, AcceptGoesOnceWithTheSelectionAndTheDestination) {
  Answers answers;
  auto vm =
      std::make_shared<WebRtcReceivePageVm>(twoFiles(), "/home/me/Downloads", answers.hooks());
  ReceivePage page(vm);
  page.show();
  settle();
  EXPECT_EQ(page.subtitle()->text(), QStringLiteral("wants to send you 2 files"));
  EXPECT_EQ(vm->selection().size(), 2u) << "every file is selected at first";

  vm->setSelection({{"f1", "minutes.txt"}});  // renamed on the options page
  vm->setDestinationDirectory("C:\\Users\\me");
  page.button("acceptButton")->click();
  settle();
  page.leave();  // leaving declines once more: ignored after the accept
  settle();
  ASSERT_EQ(answers.accepted.size(), 1u);
  const std::map<std::string, std::string> renamed{{"f1", "minutes.txt"}};
  EXPECT_EQ(answers.accepted[0].first, renamed);
  EXPECT_EQ(answers.accepted[0].second, "C:/Users/me");
  EXPECT_EQ(answers.declined, 0);
}

TEST(WebRtcReceivePageVm, FollowsTheServiceAndDeclinesOnce) {
  Answers answers;
  auto vm = std::make_shared<WebRtcReceivePageVm>(twoFiles(), "/d", answers.hooks());
  int changes = 0;
  QObject::connect(vm.get(), &ReceivePageVm::changed, [&] { ++changes; });
  ReceiveOffer finished = twoFiles();
  finished.status = common::SessionStatus::finishedWithErrors;
  vm->update(finished);
  vm->update(finished);  // the same content is no change
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(vm->offer().status, common::SessionStatus::finishedWithErrors);
  EXPECT_EQ(vm->offer().destinationDirectory, "/d") << "the page's destination stays";

  vm->onDecline();
  vm->onDecline();
  vm->onAccept();
  EXPECT_EQ(answers.declined, 1);
  EXPECT_TRUE(answers.accepted.empty());
}

}  // namespace webrtc_receive_page_vm_test
}  // namespace zt::app
