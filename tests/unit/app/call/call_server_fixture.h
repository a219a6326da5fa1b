#pragma once
// One device's call side: its server serves the call routes (see RouteServerFixture), and the
// client that speaks to it is the caller.

#include "app/provider/call/call_routes.h"
#include "app/provider/call/call_service.h"
#include "tests/unit/app/group/route_server_fixture.h"

namespace zt::app::testing {

inline const platform::crypto::StoredSecurityContext& callerIdentity() {
  return otherIdentity();
}

class CallServerFixture : public RouteServerFixture {
 protected:
  RouteInstaller routes() override { return callRouteInstaller(*app.container); }

  std::string caller() const { return callerIdentity().certificateHash; }

  CallState callState() { return app.run(readCalls()); }
  // Runs f(service) on the loop.
  template <typename F>
  void withCalls(F f) {
    app.run(onCalls(std::move(f)));
  }

 private:
  asio::awaitable<CallState> readCalls() { co_return app.container->read(callProvider); }
  template <typename F>
  asio::awaitable<void> onCalls(F f) {
    f(app.container->notifier(callProvider));
    co_return;
  }
};

}  // namespace zt::app::testing
