#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>

#include "platform/qt/window/window_service.h"

namespace zt::platform::qt {
namespace {

class CountingWindow : public QWidget {
 public:
  int acceptedCloses = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) ++acceptedCloses;
  }
};

// The window manager's close arrives as Qt's own close; the program's answer to closeRequested
// (hide, or close for good) must take effect although it comes while that close is running.
TEST(WindowServiceTest, AnswerToAPreventedCloseTakesEffect) {
  struct Case {
    const char* name;
    bool closeForGood;
  };
  for (const Case& c : {Case{"close for good", true}, Case{"hide", false}}) {
    SCOPED_TRACE(c.name);
    CountingWindow window;
    WindowService service(&window);
    service.setPreventClose(true);
    int requests = 0;
    QObject::connect(&service, &WindowService::closeRequested, [&] {
      ++requests;
      if (c.closeForGood) {
        service.setPreventClose(false);
        service.close();
      } else {
        service.hide();
      }
    });
    window.show();
    window.close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.acceptedCloses, c.closeForGood ? 1 : 0);
  }
}

}  // namespace
}  // namespace zt::platform::qt
