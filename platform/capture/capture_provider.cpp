/*
 * Lists the screens and application windows of an X display over xcb, adds the configured test
 * sizes, and turns a chosen source into GStreamer pipeline text and then a bin. The id string
 * joins the two halves: listing writes a prefix with a number or size, and captureBinDescription
 * picks the input element by that prefix and, for screens and windows, cuts the number back out.
 * Each X listing opens its own connection and closes it on return, so no X state is kept between
 * calls. Failed X requests shorten the list instead of throwing; CaptureError comes from the bin
 * half.
 */
#include "platform/capture/capture_provider.h"

#include <gst/gst.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zt::platform::capture {

namespace {

constexpr std::string_view kTestSourcesVariable = "ZENTROVE_CAPTURE_TEST_SOURCES";
// Longest window title read; longer ones are cut.
constexpr std::uint32_t kMaxTitleWords = 1024;
// A window id takes one 32-bit word, so this length in words is also a count of windows.
constexpr std::uint32_t kMaxClientWindows = 4096;

// Concurrent first callers wait here until gst_init has finished. Listing sources and building the
// description text don't need it.
void ensureGstInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// xcb allocates replies with malloc and leaves them to the caller, so they must go to free, not
// delete.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// xcb_connect returns an object even when connecting fails, and that one must be disconnected too;
// the early returns of listX11 rely on this.
struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// The 1 asks for existing atoms only: a name no client has used gives XCB_ATOM_NONE instead of a
// new atom, and property() then skips its request.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Null means the property is absent or could not be read. The limit counts four-byte units, so
// 1024 words are 4096 bytes. A property of another type than the one asked for comes back with its
// real type and no data.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, std::uint32_t words) {
  if (name == XCB_ATOM_NONE) return nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, words), nullptr));
  // The server answers a request for a property that doesn't exist with a reply of type None.
  if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
  return reply;
}

std::string textProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                         xcb_atom_t type) {
  auto reply = property(c, window, name, type, kMaxTitleWords);
  // Format 8 means the value is a string of bytes; 16 or 32 would be numbers.
  if (!reply || reply->format != 8) return {};
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string text(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  // Some clients end the title with NULs.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

struct Atoms {
  xcb_atom_t clientList = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
};

std::string windowName(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window) {
  std::string name = textProperty(c, window, atoms.netWmName, atoms.utf8String);
  // WM_NAME may be stored as STRING or as another text type, hence ANY. The bytes are passed on
  // without conversion.
  if (name.empty()) name = textProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  return name;
}

// With a window manager its client list names the application windows (their frames are what
// sits under the root); without one, the root's mapped children are the windows.
std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* c, const Atoms& atoms,
                                          xcb_window_t root) {
  std::vector<xcb_window_t> windows;
  // A readable client list settles the matter even when it is empty; the root's children are
  // looked at only without one.
  if (auto list = property(c, root, atoms.clientList, XCB_ATOM_WINDOW, kMaxClientWindows);
      list && list->format == 32) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    // The value length is in bytes: 12 bytes hold 3 ids.
    windows.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
    return windows;
  }
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
    // Menus and tooltips usually set override_redirect to bypass the window manager, so they are
    // not offered as windows.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        !attributes->override_redirect)
      windows.push_back(children[i]);
  }
  return windows;
}

// An empty display name or a failed connection gives an empty list, so listSources can still add
// the test sources.
std::vector<CaptureSource> listX11(const std::string& display) {
  std::vector<CaptureSource> sources;
  if (display.empty()) return sources;
  Connection connection(xcb_connect(display.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  if (!c || xcb_connection_has_error(c)) return sources;

  // The values follow the field order of Atoms; reordering its fields would swap the atoms
  // silently.
  const Atoms atoms{atom(c, "_NET_CLIENT_LIST"), atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING")};
  // The roots are kept for a second pass, so that the screens of all roots come before the first
  // window.
  std::vector<std::pair<int, xcb_window_t>> roots;
  int number = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
    // The id counts from 0 as X does, the label from 1: the first screen is "screen:0", shown as
    // "Screen 1".
    sources.push_back({"screen:" + std::to_string(number),
                       "Screen " + std::to_string(number + 1),
                       CaptureSourceKind::screen,
                       {it.data->width_in_pixels, it.data->height_in_pixels}});
    roots.emplace_back(number++, it.data->root);
  }
  for (const auto& [screen, root] : roots) {
    for (xcb_window_t window : topLevelWindows(c, atoms, root)) {
      Reply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
      // A window can close between the listing and this query; its reply is then null and it is
      // skipped.
      if (!geometry || geometry->width == 0 || geometry->height == 0) continue;
      std::string name = windowName(c, atoms, window);
      if (name.empty()) continue;
      sources.push_back({"window:" + std::to_string(window),
                         std::move(name),
                         CaptureSourceKind::window,
                         {geometry->width, geometry->height}});
    }
  }
  return sources;
}

// Must stay readable by parseSize, since findSource rebuilds the source from this text: 1280 by
// 720 gives "test:1280x720".
std::string testSourceId(CaptureSize size) {
  return "test:" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The kind is screen, which lets defaultSource fall back to a test source when no X screen is
// listed.
CaptureSource testSource(CaptureSize size) {
  return {testSourceId(size),
          "Test source " + std::to_string(size.width) + "x" + std::to_string(size.height),
          CaptureSourceKind::screen, size};
}

// Both numbers must fill their part of the text and lie in 1 to 16384. "1280x720" passes;
// "1280x720p", " 1280x720", "x720" and "1280x720x2" don't.
std::optional<CaptureSize> parseSize(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  CaptureSize size;
  const auto w = std::from_chars(text.data(), text.data() + x, size.width);
  const auto h = std::from_chars(text.data() + x + 1, text.data() + text.size(), size.height);
  if (w.ec != std::errc{} || w.ptr != text.data() + x || h.ec != std::errc{} ||
      h.ptr != text.data() + text.size() || size.width <= 0 || size.height <= 0 ||
      size.width > 16384 || size.height > 16384)
    return std::nullopt;
  return size;
}

// Quoted for the pipeline parser (display names hold ':' and '.').
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // A bare quote would end the string early, and a bare backslash would be read as an escape.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// ximagesrc captures the default screen of its display: ":1" with screen 2 becomes ":1.2".
std::string screenDisplayName(const std::string& display, const std::string& screen) {
  // The dot is searched only after the last colon, so dots in a host name stay: "my.host:1.0" with
  // screen 2 becomes "my.host:1.2".
  const auto colon = display.rfind(':');
  std::string base = display;
  if (colon != std::string::npos) {
    const auto dot = display.find('.', colon);
    if (dot != std::string::npos) base = display.substr(0, dot);
  }
  return base + "." + screen;
}

// The cast drops the fraction and the mask clears the lowest bit: 853.3 becomes 853, then 852.
// Anything below 2 becomes 2.
int evenAtLeastTwo(double value) {
  const int n = static_cast<int>(value) & ~1;
  return std::max(n, 2);
}

}  // namespace

// The tighter side sets the scale: 1920x1200 into 1280x720 has ratios 0.667 and 0.6, so 0.6 gives
// 1152x720. A source without area gives 2x2.
CaptureSize fitCaptureSize(CaptureSize source, CaptureSize maximum) {
  if (source.width <= 0 || source.height <= 0) return {evenAtLeastTwo(0), evenAtLeastTwo(0)};
  double scale = 1.0;
  // If either side of the maximum is zero or negative there is no limit, and only the rounding to
  // even applies.
  if (maximum.width > 0 && maximum.height > 0) {
    scale = std::min({1.0, static_cast<double>(maximum.width) / source.width,
                      static_cast<double>(maximum.height) / source.height});
  }
  // The small epsilon keeps exact ratios (1920 -> 1280) from flooring one pixel short.
  return {evenAtLeastTwo(source.width * scale + 1e-6),
          evenAtLeastTwo(source.height * scale + 1e-6)};
}

std::vector<CaptureSize> parseTestSourceSizes(std::string_view text) {
  std::vector<CaptureSize> sizes;
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Without a comma, substr takes the whole rest, so the last item needs no special case.
    const std::string_view item = text.substr(0, comma);
    if (auto size = parseSize(item)) sizes.push_back(*size);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return sizes;
}

CaptureProvider::CaptureProvider(CaptureProviderOptions options) : _options(std::move(options)) {}

// The display stays empty here, so displayName() reads DISPLAY anew at each call.
CaptureProviderOptions CaptureProvider::optionsFromEnvironment() {
  CaptureProviderOptions options;
  if (const char* sizes = std::getenv(std::string(kTestSourcesVariable).c_str()))
    options.testSources = parseTestSourceSizes(sizes);
  return options;
}

std::string CaptureProvider::displayName() const {
  if (!_options.display.empty()) return _options.display;
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

std::vector<CaptureSource> CaptureProvider::listSources() const {
  std::vector<CaptureSource> sources;
  if (_options.listX11) sources = listX11(displayName());
  for (const CaptureSize& size : _options.testSources) sources.push_back(testSource(size));
  return sources;
}

std::optional<CaptureSource> CaptureProvider::findSource(const std::string& id) const {
  if (id.starts_with("test:")) {
    // Any size parseSize accepts is found, even one not among the configured test sources.
    if (auto size = parseSize(std::string_view(id).substr(5))) return testSource(*size);
    return std::nullopt;
  }
  // Other ids cost a full listing, so a window that has since closed or lost its title is not
  // found.
  for (CaptureSource& source : listSources())
    if (source.id == id) return std::move(source);
  return std::nullopt;
}

std::optional<CaptureSource> CaptureProvider::defaultSource() const {
  const auto sources = listSources();
  for (const CaptureSource& source : sources)
    if (source.kind == CaptureSourceKind::screen) return source;
  return std::nullopt;
}

std::string CaptureProvider::captureBinDescription(const CaptureSource& source, CaptureSize maximum,
                                                   int frameRate) const {
  std::string input;
  if (source.id.starts_with("test:")) {
    input = "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=" +
            std::to_string(source.size.width) + ",height=" + std::to_string(source.size.height);
  } else if (source.id.starts_with("screen:")) {
    input =
        "ximagesrc display-name=" + quoted(screenDisplayName(displayName(), source.id.substr(7))) +
        " use-damage=false show-pointer=true";
  } else if (source.id.starts_with("window:")) {
    // Window ids are unique across the screens of a display, so the display name needs no screen
    // number.
    input = "ximagesrc display-name=" + quoted(displayName()) + " xid=" + source.id.substr(7) +
            " use-damage=false show-pointer=false";
  } else {
    throw CaptureError("Unknown capture source: " + source.id);
  }
  // The target comes from the size at listing time, so the output size stays fixed for the life of
  // the bin. A frame rate below 1 is raised to 1.
  const CaptureSize target = fitCaptureSize(source.size, maximum);
  // add-borders keeps the picture's aspect when a window is resized while it is shared.
  // A capsfilter, not bare caps: the parser takes caps only between two elements.
  return input +
         " ! videoconvert ! videoscale add-borders=true ! videorate ! capsfilter "
         "caps=\"video/x-raw,width=" +
         std::to_string(target.width) + ",height=" + std::to_string(target.height) +
         ",pixel-aspect-ratio=1/1,framerate=" + std::to_string(std::max(frameRate, 1)) + "/1\"";
}

GstElement* CaptureProvider::createCaptureBin(const CaptureSource& source, CaptureSize maximum,
                                              int frameRate) const {
  ensureGstInit();
  const std::string description = captureBinDescription(source, maximum, frameRate);
  GError* error = nullptr;
  // TRUE makes ghost pads for unlinked pads, which exposes the capsfilter's output as the bin's
  // "src".
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw CaptureError("Could not create the capture of " + source.id + ": " + message);
  }
  // The parser can return a bin and still set an error for a recoverable problem; the bin is then
  // used and the error only freed.
  if (error) g_error_free(error);
  return bin;
}

}  // namespace zt::platform::capture
