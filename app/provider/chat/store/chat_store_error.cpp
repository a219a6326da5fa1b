/*
 * Tells machine failures from content errors by rethrowing the exception;
 * std::filesystem::filesystem_error derives from std::system_error, so the first handler takes it
 * too.
 */
#include "app/provider/chat/store/chat_store_error.h"

#include <new>
#include <system_error>

namespace zt::app {

bool isEnvironmentFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zt::app
