#pragma once
// One program's group side on real stores: the chat fixture's instance, with helpers that run
// a coroutine on its loop and read the group state.

#include <gtest/gtest.h>

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/group/group_service.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app::testing {

class GroupFixture : public ::testing::Test {
 protected:
  void SetUp() override { app.open({deviceRawInfoProvider.overrideWithValue(getDeviceInfo())}); }

  // The service, made on the loop the first time.
  GroupService& groups() { return *app.run(service()); }
  GroupState groupState() { return app.run(readGroups()); }

  asio::awaitable<GroupService*> service() { co_return &app.container->notifier(groupProvider); }
  asio::awaitable<GroupState> readGroups() { co_return app.container->read(groupProvider); }

  ChatInstance app;
};

}  // namespace zt::app::testing
