/*
 * Turns an exception into one line of text. An HTTP status error whose body carries a message
 * gives the status and that message; other errors give their what() text, passed through
 * redactSecrets. The exception_ptr overload rethrows to reach the same path.
 */
#include "app/provider/network/send/human_error_message.h"

#include <optional>
#include <string_view>

#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

// Never fails: anything but a JSON object with a text "message" gives none.
std::optional<std::string> errorAnswerMessage(const std::string& body) {
  try {
    const platform::json::Json value = platform::json::parseJson(body);
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("message");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

std::string redactSecrets(std::string text) {
  for (const std::string_view key : {"pin=", "token="}) {
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
      // The key must follow "?" or "&", so "spin=3" stays as it is. Testing at > 0 first keeps the
      // look-back inside the text.
      const bool startsKey = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
      at += key.size();
      if (!startsKey) continue;
      // The value runs to the next separator or the end of the text: "/x?pin=123&a=1" becomes
      // "/x?pin=***&a=1".
      const std::size_t end = text.find_first_of("& \t\r\n#", at);
      const std::size_t length = (end == std::string::npos ? text.size() : end) - at;
      text.replace(at, length, "***");
      // Steps over the three stars, so the search resumes behind the replacement whatever the old
      // length was.
      at += 3;
    }
  }
  return text;
}

std::string humanErrorMessage(const std::exception& error) {
  if (const auto* status = dynamic_cast<const platform::http::HttpStatusError*>(&error)) {
    if (auto message = errorAnswerMessage(status->body())) {
      return "[" + std::to_string(status->status()) + "] " + *message;
    }
  }
  return redactSecrets(error.what());
}

std::string humanErrorMessage(const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so null is answered before it.
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return humanErrorMessage(e);
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace zt::app
