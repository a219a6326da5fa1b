#pragma once
// Binds a decoded stream sink to the core's ItemSink: each item is posted as a success message
// with its encoding, each error item as an error message with its text; the end-of-stream
// message goes out when the last holder (the call or a task it handed a copy to) lets go.
//
//   core::ItemSink<WsServerMessage> ui = itemSink<WsServerMessage>(sink, encodeWsServerMessage);

#include <memory>
#include <string_view>
#include <utility>

#include "core/src/async/item_sink.h"
#include "native/src/bridge_runtime.h"
#include "native/src/codec.h"

namespace zt::native {

template <typename T, typename Encode>
class PortItemTarget final : public core::ItemSink<T>::Target {
 public:
  PortItemTarget(SharedSink sink, Encode encode)
      : _sink(std::move(sink)), _encode(std::move(encode)) {}

  bool item(const T& value) override {
    WireWriter w(ReplyKind::Success);
    _encode(value, w);
    return _sink->post(std::move(w).take());
  }
  bool error(std::string_view text) override {
    return _sink->post(textReply(ReplyKind::Error, text));
  }

 private:
  SharedSink _sink;
  Encode _encode;
};

template <typename T, typename Encode>
core::ItemSink<T> itemSink(SharedSink sink, Encode encode) {
  return core::ItemSink<T>(
      std::make_shared<PortItemTarget<T, Encode>>(std::move(sink), std::move(encode)));
}

}  // namespace zt::native
