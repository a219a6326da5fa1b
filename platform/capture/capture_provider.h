#pragma once
// What a screen share can capture: the X11 screens and top-level windows of a display, plus
// synthetic test sources of a fixed size (for machines without a display and for tests). Each
// source turns into a GStreamer bin with one "src" pad of raw video scaled to fit a maximum.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GstElement GstElement;

namespace zt::platform::capture {

enum class CaptureSourceKind { screen, window };

struct CaptureSize {
  int width = 0;
  int height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// Ids: "screen:<number>", "window:<xid>", "test:<width>x<height>".
struct CaptureSource {
  std::string id{};
  std::string name{};
  CaptureSourceKind kind = CaptureSourceKind::screen;
  // The size at the time of listing.
  CaptureSize size{};
  bool operator==(const CaptureSource&) const = default;
};

class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The size a source of `source` pixels is scaled to: the largest that fits inside `maximum`
// with the aspect kept, never enlarged; both sides even (what the video encoders take) and at
// least 2. A source smaller than any minimum is still captured at its own size.
CaptureSize fitCaptureSize(CaptureSize source, CaptureSize maximum);

// "1280x720,640x480" -> the test source sizes; malformed items are skipped.
std::vector<CaptureSize> parseTestSourceSizes(std::string_view text);

struct CaptureProviderOptions {
  // The X display to list (empty: $DISPLAY); no display means no screens or windows.
  std::string display{};
  bool listX11 = true;
  std::vector<CaptureSize> testSources{};
};

class CaptureProvider {
 public:
  explicit CaptureProvider(CaptureProviderOptions options);
  // The program's: $DISPLAY, and test sources from ZENTROVE_CAPTURE_TEST_SOURCES.
  static CaptureProviderOptions optionsFromEnvironment();

  // Screens first, then windows in stacking order (bottom first), then test sources. Windows
  // without a name or without an area are left out. Blocks briefly on the X server.
  std::vector<CaptureSource> listSources() const;
  // A test source answers from its id alone; others are looked up on the display.
  std::optional<CaptureSource> findSource(const std::string& id) const;
  // What a share without a chosen source captures: the first screen, else the first test source.
  std::optional<CaptureSource> defaultSource() const;

  // The pipeline text of a source's bin, ending in caps of the fitted size and frame rate.
  std::string captureBinDescription(const CaptureSource& source, CaptureSize maximum,
                                    int frameRate) const;
  // A new floating bin with a ghost "src" pad; throws CaptureError when it cannot be made.
  GstElement* createCaptureBin(const CaptureSource& source, CaptureSize maximum,
                               int frameRate) const;

 private:
  std::string displayName() const;

  CaptureProviderOptions _options;
};

}  // namespace zt::platform::capture
