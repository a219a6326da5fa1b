#pragma once
// The storage a preferences layer sits on: one map of prefixed keys to JSON values, read whole
// and changed one key at a time. Stores report what they repaired or set aside through a
// notice sink, since this layer sits below the program's logger.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zt::platform::prefs {

using Json = nlohmann::ordered_json;
// A JSON object; member order is kept as loaded, new keys go to the end.
using PrefsMap = Json;

enum class NoticeLevel { info, warning, severe };

struct Notice {
  NoticeLevel level;
  std::string message;
  std::string error;  // empty when there is no error to attach
};

using NoticeSink = std::function<void(const Notice&)>;

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // Whether the backing storage exists now.
  virtual bool exists() const = 0;
  // The whole map with prefixed keys; the first call opens the storage.
  virtual PrefsMap getAll() = 0;
  // Each change is durable when the call returns; on failure the map is left as it was.
  virtual void setValue(const std::string& prefixedKey, const Json& value) = 0;
  virtual void remove(const std::string& prefixedKey) = 0;
};

}  // namespace zt::platform::prefs
