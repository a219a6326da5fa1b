/*
 * Wraps an asio thread pool; join() and the destructor block the caller until queued work ends,
 * and a repeated join returns at once.
 */
#include "platform/async/blocking_pool.h"

#include <boost/asio/thread_pool.hpp>

namespace zt::platform {

BlockingPool::BlockingPool(std::size_t threads)
    : _pool(std::make_unique<asio::thread_pool>(threads)) {}

BlockingPool::~BlockingPool() {
  _pool->join();
}

asio::any_io_executor BlockingPool::executor() const {
  return _pool->get_executor();
}

void BlockingPool::join() {
  _pool->join();
}

}  // namespace zt::platform
