#pragma once
// How services reach the stored settings. persistenceProvider hands out the one
// PersistenceService (not owned: start-up keeps it for the life of the process) and has no
// value until start-up overrides it. persistenceWriterProvider runs the blocking settings
// writes (each one rewrites and syncs the file) one at a time, in the order they were started;
// start-up gives it an executor of the blocking pool, and without one the writes run on the
// container's home loop.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "app/provider/persistence/persistence_service.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

class PersistenceWriter {
 public:
  explicit PersistenceWriter(asio::any_io_executor blocking)
      : _strand(asio::make_strand(std::move(blocking))) {}

  // A writer on the same pool whose writes run beside this one's, in an order of their own.
  PersistenceWriter beside() const { return PersistenceWriter(_strand.get_inner_executor()); }

  // Runs write after every write started before it and resumes the caller on its own executor
  // with the result, or with the exception the write threw.
  template <std::invocable F>
  asio::awaitable<std::invoke_result_t<F&>> run(F write) const {
    // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
    auto operation = asio::co_spawn(_strand, invoke(std::move(write)), asio::use_awaitable);
    co_return co_await std::move(operation);
  }

  // The same without waiting; a failure goes to onError, on the blocking executor.
  void start(std::function<void()> write, std::function<void(std::exception_ptr)> onError) const {
    asio::co_spawn(_strand, invoke(std::move(write)),
                   [onError = std::move(onError)](std::exception_ptr error) {
                     if (error && onError) onError(error);
                   });
  }

 private:
  template <typename F>
  static asio::awaitable<std::invoke_result_t<F&>> invoke(F write) {
    co_return write();
  }

  asio::strand<asio::any_io_executor> _strand;
};

inline const platform::state::FixedProvider<std::reference_wrapper<PersistenceService>>
    persistenceProvider{"persistenceProvider not initialized"};

inline const platform::state::Provider<PersistenceWriter> persistenceWriterProvider{
    [](platform::state::Ref& ref) { return PersistenceWriter(ref.home().executor()); }};

}  // namespace zt::app
