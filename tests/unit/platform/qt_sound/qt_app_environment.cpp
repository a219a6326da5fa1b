// Every test of this folder runs inside one QApplication (offscreen, see the test setup).

#include <gtest/gtest.h>

#include "tests/support/qt_test_application.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new zt::testing::QtApplicationEnvironment("zt_platform_qt_sound_tests"));

}  // namespace
