#include "app/model/settings/receive_history_entry.h"

#include "platform/json/mapper.h"

namespace zt::platform::json {

namespace {
constexpr std::string_view kIsMessageKey = "isMessage";
}

Json Codec<app::ReceiveHistoryEntry>::write(const app::ReceiveHistoryEntry& entry) {
  return detail::writeRecord(entry);
}

app::ReceiveHistoryEntry Codec<app::ReceiveHistoryEntry>::read(const Json& value) {
  if (!value.is_object()) return detail::readRecord<app::ReceiveHistoryEntry>(value);
  // Older writers stored other values here; only a real true means a message.
  Json normalised = value;
  const auto found = value.find(std::string(kIsMessageKey));
  normalised[std::string(kIsMessageKey)] = found != value.end() && *found == Json(true);
  return detail::readRecord<app::ReceiveHistoryEntry>(normalised);
}

}  // namespace zt::platform::json
