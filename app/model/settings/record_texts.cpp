/*
 * Supports the reading of record lists: one function parses an entry and insists on an object, the
 * other logs an entry that the caller's loop skipped.
 */
#include "app/model/settings/record_texts.h"

#include "common/util/logger.h"

namespace zt::app::detail {

namespace {
const common::Logger kLog("Zentrove.Persistence");
}  // namespace

platform::json::Json recordObject(const std::string& text) {
  platform::json::Json parsed = platform::json::parseJson(text);
  // The text "[1]" parses but ends here, with "a JSON array where an object belongs".
  if (!parsed.is_object()) {
    throw platform::json::MappingError(std::string("a JSON ") + parsed.type_name() +
                                       " where an object belongs");
  }
  return parsed;
}

void warnSkippedRecord(std::string_view key, std::size_t index, const std::exception& error) {
  kLog.warning("Skipped entry " + std::to_string(index) + " of the setting " + std::string(key) +
                   ": it is not a readable record",
               error.what());
}

}  // namespace zt::app::detail
