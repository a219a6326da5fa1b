#pragma once
// The producer end of a stream of the UI program, as the core's code sees it: items and error
// items go out in order; the end of the stream goes out when the last copy of the sink is gone
// (the call that received it and every task it handed a copy to). Posting never waits; a
// failed post (the UI program closed its port) returns false and the item is lost.
//
//   bool posted = sink.add(message);          // a success item
//   sink.addError("Invalid client info");     // an error item

#include <memory>
#include <string_view>
#include <utility>

namespace zt::core {

template <typename T>
class ItemSink {
 public:
  // What the call frame binds a sink to: one of the UI program's ports.
  class Target {
   public:
    virtual ~Target() = default;  // the last holder going ends the stream
    virtual bool item(const T& value) = 0;
    virtual bool error(std::string_view text) = 0;
  };

  ItemSink() = default;
  explicit ItemSink(std::shared_ptr<Target> target) : _target(std::move(target)) {}

  bool add(const T& value) const { return _target && _target->item(value); }
  bool addError(std::string_view text) const { return _target && _target->error(text); }
  // Lets this copy go; the stream ends when it was the last.
  void reset() { _target.reset(); }
  explicit operator bool() const { return _target != nullptr; }

 private:
  std::shared_ptr<Target> _target;
};

}  // namespace zt::core
