// Every test of this folder runs inside one QApplication (offscreen, see the test setup).

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "tests/support/qt_test_application.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { _app = zt::testing::makeTestApplication("zt_platform_qt_tests"); }
  void TearDown() override {
    _app.reset();
    zt::testing::removeTestApplicationConfig();
  }

 private:
  std::unique_ptr<QApplication> _app;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
