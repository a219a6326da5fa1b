#pragma once
// Runs writes one at a time in the order in which their turns were taken, on the callers' own
// threads. A caller takes its turn while it holds the lock that orders its change (so turns
// follow the order of the changes), then waits for it, writes, and lets the next one run when
// the turn ends, whether its write succeeded or threw: a failed write reaches only its own
// caller and never holds back later writes.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zt::app {

class WriteQueue {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    // Waits for the turn first when it has not been waited for.
    ~Turn();

    // Blocks until every earlier turn has ended.
    void wait();

   private:
    friend class WriteQueue;
    Turn(WriteQueue& queue, std::uint64_t ticket) : _queue(&queue), _ticket(ticket) {}

    WriteQueue* _queue;
    std::uint64_t _ticket;
    bool _waited = false;
  };

  Turn take();

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::uint64_t _nextTicket = 0;
  std::uint64_t _serving = 0;
};

}  // namespace zt::app
