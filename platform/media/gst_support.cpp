/*
 * Builds bins from pipeline text, turning a failed build into an exception, and holds the
 * single-thread pool, which is created on first use.
 */
#include "platform/media/gst_support.h"

#include <gst/gst.h>

#include <boost/asio/thread_pool.hpp>
#include <stdexcept>

namespace zt::platform::media {

GstElement* parseBin(const std::string& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    std::string text = error && error->message ? error->message : "cannot build " + description;
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  // GStreamer can return a bin and still report a recoverable error; the error is freed and the
  // bin is used.
  if (error) g_error_free(error);
  return bin;
}

boost::asio::thread_pool& statePool() {
  static boost::asio::thread_pool pool(1);
  return pool;
}

}  // namespace zt::platform::media
