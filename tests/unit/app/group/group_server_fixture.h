#pragma once
// A group instance whose server serves the group routes (see RouteServerFixture).

#include "app/model/group/group_dtos.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/group/group_routes.h"
#include "tests/unit/app/group/route_server_fixture.h"

namespace zt::app::testing {

class GroupServerFixture : public RouteServerFixture {
 protected:
  RouteInstaller routes() override { return groupRouteInstaller(*app.container); }

  void putGroup(Group group) { app.run(groups().upsertGroup(std::move(group))); }
  // A nearby device at ip that answers like this server.
  void addNearby(std::string fingerprint, std::string ip) {
    RouteServerFixture::addNearby(std::move(fingerprint), std::move(ip), port, useHttps);
  }
  bool hasConversation(const std::string& groupId) {
    return app.state().conversations.contains("group:" + groupId);
  }
};

}  // namespace zt::app::testing
