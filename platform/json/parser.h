#pragma once
// The one JSON parser of the program and the native core: text from a peer becomes a Json in one
// linear pass, nesting at most ParseRules::maxDepth deep (deep nesting would exhaust the stack of
// later recursive steps).

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/json/codec.h"
#include "platform/json/mapping_error.h"

namespace zt::platform::json {

inline constexpr int kMaxJsonDepth = 256;

struct ParseRules {
  int maxDepth = kMaxJsonDepth;
  // A key given twice in one object fails the parse; otherwise it keeps its first place and
  // takes the last value.
  bool refuseRepeatedKeys = false;
};

// Why a text was not taken. detail(): the JSON library's own message for text that is not JSON,
// the key for a repeated key.
class JsonParseError : public MappingError {
 public:
  enum class Kind { notJson, tooDeep, repeatedKey };

  JsonParseError(Kind kind, std::string detail);

  Kind kind() const { return _kind; }
  const std::string& detail() const { return _detail; }

 private:
  Kind _kind;
  std::string _detail;
};

// Throws JsonParseError.
Json parseJson(std::string_view text, ParseRules rules = {});

// The members of one object member of the root, handed over one by one as they are read instead
// of being kept: a large transfer offer's file map never stands whole as a Json. The root keeps
// that member as an empty object; given twice it fails the parse as a repeated key. What `take`
// throws ends the parse.
struct StreamedMembers {
  std::string_view under;
  std::function<void(std::string key, Json value)> take;
};

// Throws JsonParseError, and what `streamed.take` throws.
Json parseJson(std::string_view text, ParseRules rules, const StreamedMembers& streamed);

// The elements of a root array, or with `under` of one array member of the root, handed over
// one by one as they are read: a long stored list never stands whole as a Json. That array
// comes back empty, the rest as it is; a streamed member given twice fails the parse as a
// repeated key.
struct StreamedElements {
  std::function<void(Json value)> take;
  std::string_view under{};
};

// Throws JsonParseError, and what `streamed.take` throws.
Json parseJson(std::string_view text, ParseRules rules, const StreamedElements& streamed);
// The same for text read from `in` to its end as it is parsed; also throws what its reads do.
Json parseJson(std::istream& in, ParseRules rules, const StreamedElements& streamed);

}  // namespace zt::platform::json
