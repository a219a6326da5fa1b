#include "platform/json/parser.h"

#include <cstddef>
#include <istream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zt::platform::json {

namespace {

// Builds the value in one linear pass. The library's own builder looks every key up in the
// members before it (ordered objects are vectors): one object of n members took n^2 steps,
// seconds for the file map of a large transfer offer and without end for a hostile one.
class LinearBuilder {
 public:
  LinearBuilder(Json& root, ParseRules rules, const StreamedMembers* streamed,
                const StreamedElements* elements = nullptr)
      : _root(root), _rules(rules), _streamed(streamed), _elements(elements) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A repeated key keeps its first place and takes the last value, as the library does.
  bool key(Json::string_t& key) {
    Frame& frame = _stack.back();
    if (frame.streamed) {
      _pendingKey = std::move(key);
      _slot = &_pending;
      return true;
    }
    if (const std::string_view under = streamedUnder(); !under.empty() && _stack.size() == 1) {
      if (key == under && _streamedSeen) {
        throw JsonParseError(JsonParseError::Kind::repeatedKey, key);
      }
      _rootKey = key;
    }
    Members& members = frame.value->get_ref<Json::object_t&>();
    const std::size_t at = frame.find(members, key);
    if (at < members.size()) {
      if (_rules.refuseRepeatedKeys) throw JsonParseError(JsonParseError::Kind::repeatedKey, key);
      _slot = &members[at].second;
      return true;
    }
    if (frame.indexed) frame.index.emplace(key, members.size());
    members.emplace_back(std::move(key), nullptr);
    _slot = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    throw JsonParseError(JsonParseError::Kind::notJson, error.what());
  }

 private:
  using Members = std::vector<std::pair<const std::string, Json>, Json::object_t::allocator_type>;
  // Objects of a few members are searched, larger ones get an index.
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    Json* value;
    bool streamed = false;
    bool indexed = false;
    std::unordered_map<std::string, std::size_t> index{};

    std::size_t find(const Members& members, const std::string& key) {
      if (!indexed && members.size() >= kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
        indexed = true;
      }
      if (indexed) {
        const auto it = index.find(key);
        return it == index.end() ? members.size() : it->second;
      }
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
      return members.size();
    }
  };

  // Where a new value goes: the root, the end of the open array, or the slot of the last key.
  // Pointers into a container stay valid while it is open: only its innermost child grows.
  Json* place(Json value) {
    if (_stack.empty()) {
      _root = std::move(value);
      return &_root;
    }
    Json* container = _stack.back().value;
    if (_stack.back().streamed && container->is_array()) {
      _pending = std::move(value);
      return &_pending;
    }
    if (container->is_array()) {
      auto& items = container->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *_slot = std::move(value);
    return _slot;
  }
  bool put(Json value) {
    place(std::move(value));
    handOver();
    return true;
  }
  bool open(Json container) {
    if (_stack.size() >= static_cast<std::size_t>(_rules.maxDepth)) {
      throw JsonParseError(JsonParseError::Kind::tooDeep, {});
    }
    const bool member = _stack.size() == 1 && _root.is_object() && _rootKey == streamedUnder();
    const bool streamed =
        (_streamed && member && container.is_object()) ||
        (_elements && container.is_array() && (_elements->under.empty() ? _stack.empty() : member));
    _stack.push_back(Frame{place(std::move(container))});
    if (streamed) {
      _stack.back().streamed = true;
      _streamedSeen = true;
    }
    return true;
  }
  bool close() {
    _stack.pop_back();
    handOver();
    return true;
  }
  // A member of the streamed object or an element of the streamed array, once whole, goes to
  // its taker.
  void handOver() {
    if (_stack.empty() || !_stack.back().streamed) return;
    Json value = std::exchange(_pending, nullptr);
    if (_elements) {
      _elements->take(std::move(value));
      return;
    }
    _streamed->take(std::move(_pendingKey), std::move(value));
    _pendingKey.clear();
  }

  // The root member streamed; empty for a root array or no streaming.
  std::string_view streamedUnder() const {
    return _streamed ? _streamed->under : _elements ? _elements->under : std::string_view();
  }

  Json& _root;
  ParseRules _rules;
  const StreamedMembers* _streamed;
  const StreamedElements* _elements;
  std::vector<Frame> _stack;
  Json* _slot = nullptr;
  std::string _rootKey;
  bool _streamedSeen = false;
  std::string _pendingKey;
  Json _pending;
};

std::string reasonOf(JsonParseError::Kind kind, const std::string& detail) {
  switch (kind) {
    case JsonParseError::Kind::notJson:
      return detail.empty() ? "not valid JSON" : "not valid JSON: " + detail;
    case JsonParseError::Kind::tooDeep:
      return "JSON nested too deeply";
    case JsonParseError::Kind::repeatedKey:
      break;
  }
  return "key given twice: " + detail;
}

}  // namespace

JsonParseError::JsonParseError(Kind kind, std::string detail)
    : MappingError(reasonOf(kind, detail)), _kind(kind), _detail(std::move(detail)) {}

namespace {

template <class Input>
Json parse(Input&& input, ParseRules rules, const StreamedMembers* streamed,
           const StreamedElements* elements = nullptr) {
  Json root;
  LinearBuilder builder(root, rules, streamed, elements);
  if (!Json::sax_parse(std::forward<Input>(input), &builder)) {
    throw JsonParseError(JsonParseError::Kind::notJson, {});
  }
  return root;
}

}  // namespace

Json parseJson(std::string_view text, ParseRules rules) {
  return parse(text, rules, nullptr);
}

Json parseJson(std::string_view text, ParseRules rules, const StreamedMembers& streamed) {
  return parse(text, rules, &streamed);
}

Json parseJson(std::string_view text, ParseRules rules, const StreamedElements& streamed) {
  return parse(text, rules, nullptr, &streamed);
}

Json parseJson(std::istream& in, ParseRules rules, const StreamedElements& streamed) {
  return parse(in, rules, nullptr, &streamed);
}

}  // namespace zt::platform::json
