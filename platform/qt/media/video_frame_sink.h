#pragma once
// The end of a decoded video stream in Qt: a GStreamer element to link decoded video into, and
// its newest frame as a QImage on the Qt thread. The image wraps the buffer GStreamer wrote
// (converted once to 32-bit RGB, never copied again). Frames decoded elsewhere can be offered
// from any thread as RGBA memory, which the image wraps as well. When the Qt thread falls
// behind, only the newest frame waits for it; older ones are dropped.

#include <QImage>
#include <QObject>
#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;

namespace zt::platform::qt {

class VideoFrameSink : public QObject {
  Q_OBJECT
 public:
  explicit VideoFrameSink(QObject* parent = nullptr);
  ~VideoFrameSink() override;

  // A bin with one "sink" pad taking any raw video; owned by this object until added to a
  // pipeline (which then holds its own reference). Stays valid for this object's life.
  GstElement* element() const;

  // Any thread: a tightly packed RGBA frame at `rgba`, kept alive by `owner` for as long as an
  // image shows it.
  void offerRgbaFrame(int width, int height, const unsigned char* rgba,
                      std::shared_ptr<const void> owner);

  // Qt thread. A null image until the first frame arrived.
  const QImage& latestFrame() const { return _latest; }
  std::uint64_t framesDelivered() const { return _delivered; }
  // Frames replaced by a newer one before the Qt thread took them.
  std::uint64_t framesDropped() const;

 signals:
  void frameChanged();

 private:
  struct Shared;
  void deliver();

  std::shared_ptr<Shared> _shared;
  GstElement* _bin = nullptr;
  QImage _latest;
  std::uint64_t _delivered = 0;
};

}  // namespace zt::platform::qt
