#pragma once
// Whether a request speaks for the device whose fingerprint its body names. Over HTTPS the
// client certificate must carry that fingerprint; over plain HTTP the caller's address must be
// the nearby device's of that fingerprint or the member's recorded in this device's own copy
// of the group (never one from the received body).

#include <string>

#include "app/model/group/group.h"
#include "app/provider/network/server/server_service.h"
#include "platform/http/http_request.h"
#include "platform/state/container.h"

namespace zt::app {

bool groupSenderVerified(platform::state::Container& container, const RouteContext& context,
                         const platform::http::HttpRequest& request, const std::string& claimed,
                         const Group* local);

}  // namespace zt::app
