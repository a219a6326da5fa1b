#pragma once
// Keeps every webrtcbin made while it lives, so that a test can break one the way a failing
// element does: an element error on its pipeline's bus, with a text of the test's choosing.

#include <cstddef>
#include <memory>
#include <string>

namespace zt::testing {

class WebrtcFaults {
 public:
  WebrtcFaults();
  ~WebrtcFaults();
  WebrtcFaults(const WebrtcFaults&) = delete;
  WebrtcFaults& operator=(const WebrtcFaults&) = delete;

  // webrtcbins made so far, in the order they were made.
  std::size_t count() const;
  // Posts an element error with `text` from the webrtcbin made `index`-th.
  void fail(std::size_t index, const std::string& text);

 private:
  struct Made;
  std::shared_ptr<Made> _made;
};

}  // namespace zt::testing
