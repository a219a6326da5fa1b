#pragma once
// The upload tokens of a session's accepted files, by the position of each file in the session:
// one text holds them all. A map of 10,000 file ids to their tokens held 2.3 MiB of nodes and
// strings, all of it at the start of the session, when its memory peaks.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zt::app {

class SessionTokens {
 public:
  explicit SessionTokens(std::size_t files = 0) : _spans(files) {}

  // A file given twice keeps the last token.
  void set(std::size_t position, std::string_view token) {
    if (position >= _spans.size()) throw std::out_of_range("SessionTokens: no such file");
    if (_text.size() + token.size() > kNone) throw std::length_error("SessionTokens: too long");
    Span& span = _spans[position];
    if (span.begin == kNone) ++_count;
    span = {static_cast<std::uint32_t>(_text.size()), static_cast<std::uint32_t>(token.size())};
    _text += token;
  }
  // Valid until the next set.
  std::optional<std::string_view> at(std::size_t position) const {
    if (position >= _spans.size() || _spans[position].begin == kNone) return std::nullopt;
    return std::string_view(_text).substr(_spans[position].begin, _spans[position].size);
  }
  void erase(std::size_t position) {
    if (position >= _spans.size() || _spans[position].begin == kNone) return;
    _spans[position] = {};
    --_count;
  }
  bool empty() const { return _count == 0; }
  std::size_t size() const { return _count; }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Span {
    std::uint32_t begin = kNone;
    std::uint32_t size = 0;
  };
  std::string _text;
  std::vector<Span> _spans;
  std::size_t _count = 0;
};

}  // namespace zt::app
