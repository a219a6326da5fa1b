/*
 * Compares the request's pin parameter with the expected one and answers each refusal itself,
 * keeping the count of wrong PINs per address in the caller's map.
 */
#include "app/provider/network/server/check_pin.h"

#include "app/provider/network/server/request_ext.h"

namespace zt::app {

// Arguments of a co_await are named variables, never temporaries: g++ 12 may destroy a
// temporary of such an expression twice.
namespace {
constexpr int kMaxPinAttempts = 3;
}

boost::asio::awaitable<bool> checkPin(const std::optional<std::string>& pin,
                                      std::map<std::string, int>& attempts,
                                      platform::http::HttpRequest& request,
                                      platform::http::HttpResponse& response) {
  if (!pin) co_return true;
  const std::string address = ip(request);
  const auto found = attempts.find(address);
  const int failures = found == attempts.end() ? 0 : found->second;
  // Tested before the PIN is read, so a locked-out address is refused even with the right one.
  if (failures >= kMaxPinAttempts) {
    const std::string message = "Too many attempts.";
    co_await respondJson(response, 429, std::nullopt, message);
    co_return false;
  }
  const std::optional<std::string> given = request.queryParameter("pin");
  if (given && *given == *pin) co_return true;
  if (!given || given->empty()) {
    const std::string message = "Invalid pin.";
    co_await respondJson(response, 401, std::nullopt, message);
    co_return false;
  }
  // With two failures stored, a third wrong PIN stores 3 and is answered 429 at once, not on the
  // next request; a right PIN leaves the count as it was.
  attempts[address] = failures + 1;
  const bool lockedOut = failures + 1 >= kMaxPinAttempts;
  const std::string message = lockedOut ? "Too many attempts." : "Invalid pin.";
  co_await respondJson(response, lockedOut ? 429 : 401, std::nullopt, message);
  co_return false;
}

}  // namespace zt::app
