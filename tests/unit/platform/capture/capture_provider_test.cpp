/*
 * Checks how capture sources are listed, chosen and turned into GStreamer bins. Size arithmetic
 * and the listing of test sources need no display; the X11 tests each start a private Xvfb server
 * and fill it with windows over their own XCB connection. The provider is given only the display
 * name, so a test must finish its X requests with a round trip before the provider looks. Captured
 * frames are judged by the size in the first sample's caps, not by their pixels.
 */
#include "platform/capture/capture_provider.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>
#include <vector>

namespace zt::platform::capture {
namespace {

using ::testing::TestWithParam;

struct FitCase {
  CaptureSize source;
  CaptureSize maximum;
  CaptureSize expected;
};

class FitCaptureSizeTest : public TestWithParam<FitCase> {};

TEST_P(FitCaptureSizeTest, FitsInsideTheMaximumKeepingTheAspectWithoutEnlarging) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fitCaptureSize(c.source, c.maximum), c.expected);
}

// Both sides of a result are even and at least 2: 101x61 drops to 100x60 and 1x1 rises to 2x2. For
// 3000x100 the width decides: 100 * 1280 / 3000 is 42.67, which becomes 42. For 2560x1600 the
// height decides: 2560 * 1080 / 1600 is 1728. A maximum of 0x0 sets no limit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FitCaptureSizeTest,
    ::testing::Values(FitCase{{1920, 1080}, {1280, 720}, {1280, 720}},
                      FitCase{{1920, 1080}, {1920, 1080}, {1920, 1080}},
                      // A window smaller than every profile's minimum is captured as it is.
                      FitCase{{100, 60}, {1280, 720}, {100, 60}},
                      FitCase{{101, 61}, {1280, 720}, {100, 60}},
                      FitCase{{1000, 1000}, {1280, 720}, {720, 720}},
                      FitCase{{2560, 1600}, {1920, 1080}, {1728, 1080}},
                      FitCase{{3000, 100}, {1280, 720}, {1280, 42}},
                      FitCase{{1, 1}, {1280, 720}, {2, 2}},
                      FitCase{{640, 480}, {0, 0}, {640, 480}}));

TEST(CaptureTestSources, SizesAreReadFromTheListAndMalformedItemsSkipped) {
  const std::vector<CaptureSize> expected{{1280, 720}, {640, 480}};
  EXPECT_EQ(parseTestSourceSizes("1280x720,640x480"), expected);
  // A bad item costs only itself: 640x480 is still found after six of them. The last item has the
  // right form and is dropped for its numbers.
  EXPECT_EQ(parseTestSourceSizes("1280x720,,x5,0x10,12x,abc,640x480,99999x2"), expected);
  EXPECT_TRUE(parseTestSourceSizes("").empty());
}

TEST(CaptureTestSources, WithoutADisplayOnlyTestSourcesAreListedAndTheFirstIsTheDefault) {
  // A display that cannot be reached gives an empty X11 part of the list, not an error.
  CaptureProvider provider({.display = ":no-such-display", .testSources = {{1280, 720}, {64, 48}}});
  const std::vector<CaptureSource> sources = provider.listSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id, "test:1280x720");
  EXPECT_EQ(sources[0].name, "Test source 1280x720");
  EXPECT_EQ(sources[1].size, (CaptureSize{64, 48}));
  EXPECT_EQ(provider.defaultSource(), sources[0]);
  EXPECT_EQ(provider.findSource("test:64x48"), sources[1]);
  EXPECT_EQ(provider.findSource("window:12345"), std::nullopt);
  EXPECT_EQ(CaptureProvider({.display = ":no-such-display"}).defaultSource(), std::nullopt);
}

// A private X server for the test: no TCP listener, display number chosen by the server.
class XvfbDisplay {
 public:
  // Blocks until the server has reported its display number, which it does once it can take
  // clients. If the pipe, the fork or the exec fails, the name stays empty, and the fixture skips
  // its tests on that.
  XvfbDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    _pid = fork();
    if (_pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // The server writes its number to the inherited descriptor. With -noreset it keeps its state
      // when the last client disconnects. The two screens differ in size, so that a mix-up between
      // them shows.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
             "0", "1920x1080x24", "-screen", "1", "640x480x24", nullptr);
      // Reached only when the exec failed. _exit() runs none of the exit handlers and flushes none
      // of the buffers copied from the parent, and it closes the pipe, which ends the parent's
      // read.
      _exit(127);
    }
    // If the parent kept its own write end open, read() would never report end of file, and a
    // server that failed to start would hang the test.
    close(fds[1]);
    // The number may arrive in pieces ("1", then "0\n"): read up to the newline.
    std::string number;
    // Holds the last byte read, so a newline here after the loop proves that the number is
    // complete.
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) _name = ":" + number;
  }
  ~XvfbDisplay() {
    // A failed fork leaves -1, and kill(-1) would signal every process this user may signal.
    if (_pid > 0) {
      kill(_pid, SIGTERM);
      // Reaps the child, which would otherwise stay a zombie until the test program ends.
      waitpid(_pid, nullptr, 0);
    }
  }
  const std::string& name() const { return _name; }

 private:
  pid_t _pid = -1;
  std::string _name;
};

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (_display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
    _c = xcb_connect(_display.name().c_str(), nullptr);
    // xcb_connect() returns an object even when it fails, so the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(_c));
    // The root of the first screen; windows made by the helper below all belong to it.
    _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
  }
  void TearDown() override {
    // gtest calls this after a skipped SetUp() too, when no connection was made.
    if (_c) xcb_disconnect(_c);
  }

  // Creates the atom if the server does not know it yet. The wait for the reply is a round trip,
  // and the caller has to free the reply.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        _c, xcb_intern_atom(_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }
  void setText(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }
  // Creates a window directly under the root. An empty wmName leaves the name property unset,
  // rather than set to an empty text.
  xcb_window_t window(std::uint16_t width, std::uint16_t height, const std::string& wmName,
                      bool mapped = true, bool overrideRedirect = false) {
    const xcb_window_t w = xcb_generate_id(_c);
    // X takes these values in the order of their mask bits, lowest first: the background pixel,
    // then override-redirect.
    const std::uint32_t values[] = {0x00336699u, overrideRedirect ? 1u : 0u};
    xcb_create_window(_c, XCB_COPY_FROM_PARENT, w, _root, 10, 10, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (!wmName.empty()) setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, wmName);
    if (mapped) xcb_map_window(_c, w);
    // A round trip, so the server has done all of it before the provider looks.
    std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    return w;
  }

  std::vector<CaptureSource> windows(const CaptureProvider& provider) {
    std::vector<CaptureSource> out;
    for (const CaptureSource& s : provider.listSources())
      if (s.kind == CaptureSourceKind::window) out.push_back(s);
    return out;
  }

  // Destroyed after TearDown() has closed the connection, so the server outlives its client.
  XvfbDisplay _display;
  xcb_connection_t* _c = nullptr;
  xcb_window_t _root = 0;
};

TEST_F(X11Capture, ListsScreensAndNamedMappedWindowsWithTheirNames) {
  const xcb_window_t editor = window(800, 600, "Editor");
  const xcb_window_t tea = window(300, 200, "latin1 title");
  // This window now carries two names, and the UTF-8 one must win over the older WM_NAME.
  setText(tea, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Čaj — notes");
  // The next three must stay out of the list, each for one reason: not mapped, no name,
  // override-redirect.
  window(200, 100, "Hidden", /*mapped=*/false);
  window(200, 100, "");
  window(200, 100, "Menu popup", true, /*overrideRedirect=*/true);
  std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));

  CaptureProvider provider({.display = _display.name(), .testSources = {{320, 240}}});
  const std::vector<CaptureSource> sources = provider.listSources();
  // Guards the two index accesses that follow.
  ASSERT_GE(sources.size(), 2u);
  // Ids count from 0 and names from 1. Screens come first, then windows, and test sources last.
  EXPECT_EQ(sources[0],
            (CaptureSource{"screen:0", "Screen 1", CaptureSourceKind::screen, {1920, 1080}}));
  EXPECT_EQ(sources[1],
            (CaptureSource{"screen:1", "Screen 2", CaptureSourceKind::screen, {640, 480}}));
  EXPECT_EQ(sources.back().id, "test:320x240");
  EXPECT_EQ(
      windows(provider),
      (std::vector<CaptureSource>{
          {"window:" + std::to_string(editor), "Editor", CaptureSourceKind::window, {800, 600}},
          {"window:" + std::to_string(tea),
           "Čaj — notes",
           CaptureSourceKind::window,
           {300, 200}}}));
  EXPECT_EQ(provider.findSource("window:" + std::to_string(tea))->name, "Čaj — notes");
  EXPECT_EQ(provider.defaultSource()->id, "screen:0");
}

TEST_F(X11Capture, AWindowManagersClientListNamesTheWindows) {
  window(400, 300, "Frame of the editor");
  // The client list replaces the search for mapped windows: this one is listed although it is
  // unmapped, while the mapped and named frame is left out because the list does not hold it.
  const xcb_window_t client = window(380, 280, "Editor", /*mapped=*/false);
  const xcb_window_t clients[] = {client};
  xcb_change_property(_c, XCB_PROP_MODE_REPLACE, _root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                      32, 1, clients);
  // The property change has no reply and may still sit in XCB's buffer; this sends it and waits
  // until the server has handled it.
  std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));

  const auto listed = windows(CaptureProvider({.display = _display.name()}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Editor");
}

// Runs the source's bin into an appsink and answers the size of the first frame.
CaptureSize firstFrameSize(const CaptureProvider& provider, const CaptureSource& source,
                           CaptureSize maximum) {
  gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* bin = provider.createCaptureBin(source, maximum, 10);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // The pipeline takes over the floating references of both elements, so the single unref at the
  // end releases them too.
  gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
  EXPECT_TRUE(gst_element_link(bin, sink));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  CaptureSize size;
  // Waits at most 10 s. On a time-out or end of stream there is no sample, size keeps its initial
  // value, and the caller's comparison fails instead of hanging.
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstVideoInfo info;
    // The caps belong to the sample, so they must be read before it is released.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
      size = {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
    gst_sample_unref(sample);
  }
  // GStreamer requires an element to be in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return size;
}

TEST_F(X11Capture, CapturesScreensWindowsAndTestSourcesAtTheFittedSize) {
  const xcb_window_t small = window(100, 60, "Small tool");
  CaptureProvider provider({.display = _display.name(), .testSources = {{1280, 720}}});
  struct Case {
    std::string id;
    CaptureSize maximum;
    CaptureSize expected;
  };
  // Screen 1 and the small window lie inside their maximum and must not be enlarged; the other two
  // shrink, 1280x720 to 960x540 by a factor of 0.75.
  const std::vector<Case> cases{
      {"screen:0", {1280, 720}, {1280, 720}},
      {"screen:1", {1920, 1080}, {640, 480}},
      {"window:" + std::to_string(small), {1920, 1080}, {100, 60}},
      {"test:1280x720", {960, 540}, {960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto source = provider.findSource(c.id);
    ASSERT_TRUE(source);
    EXPECT_EQ(firstFrameSize(provider, *source, c.maximum), c.expected);
  }
}

TEST(CaptureBin, AnUnknownSourceIsACaptureError) {
  // Needs no X server. The source claims to be a screen, yet its id has none of the known
  // prefixes, and that alone must make it fail.
  CaptureProvider provider({.listX11 = false});
  EXPECT_THROW(provider.createCaptureBin({"camera:0", "Camera", CaptureSourceKind::screen, {}},
                                         {1280, 720}, 10),
               CaptureError);
}

}  // namespace
}  // namespace zt::platform::capture
