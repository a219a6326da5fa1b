/*
 * Feeds grey frames from a GStreamer appsrc, or raw RGBA memory, into the video sink and checks
 * which of them the Qt thread gets to see. Frames come in without the Qt loop, while delivery
 * needs the loop to run, so each test decides when it does. A frame that is replaced before
 * delivery counts as dropped. The remaining checks concern memory: a shown image must stay
 * readable after its source is gone, and offered memory must be shown without a copy.
 */
#include "platform/qt/media/video_frame_sink.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "tests/support/qt_eventually.h"

namespace zt::platform::qt {
namespace {

// With four bytes per pixel a row takes 256 bytes and a frame 64 × 48 × 4 = 12288, which is the
// size push() allocates.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// appsrc (BGRx frames of one grey level each) -> the sink under test.
class FramePipeline {
 public:
  explicit FramePipeline(VideoFrameSink& sink) {
    _pipeline = gst_pipeline_new(nullptr);
    _src = gst_element_factory_make("appsrc", nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                        G_TYPE_INT, kWidth, "height", G_TYPE_INT, kHeight,
                                        "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    // The time format makes appsrc treat buffer timestamps as times, matching the ones push()
    // sets.
    g_object_set(_src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    // The bin takes over the floating reference of the source, so the destructor releases only the
    // pipeline.
    gst_bin_add_many(GST_BIN(_pipeline), _src, sink.element(), nullptr);
    EXPECT_TRUE(gst_element_link(_src, sink.element()));
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~FramePipeline() {
    // Stops the streaming threads before the pipeline is released.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }

  void push(int index, guint8 grey) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kWidth * kHeight * 4, nullptr);
    gst_buffer_memset(buffer, 0, grey, kWidth * kHeight * 4);
    // Frame 3, for example, is stamped 3/30 s, that is 100 ms. Scaling the index avoids the
    // rounding error that adding up a truncated frame duration would collect.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(index, GST_SECOND, 30);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    // The push takes ownership of the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(_src), buffer);
  }
  // Waits, without running the Qt loop, until every pushed frame reached the sink.
  void finish() {
    // End of stream queues behind the frames already pushed, and the bus reports it only after the
    // sink has received it. Its message therefore proves that every earlier frame has passed.
    gst_app_src_end_of_stream(GST_APP_SRC(_src));
    GstBus* bus = gst_element_get_bus(_pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // A failed assertion leaves only this method; the calling test goes on.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
  }

 private:
  GstElement* _pipeline = nullptr;
  GstElement* _src = nullptr;
};

TEST(VideoFrameSink, TheQtThreadGetsOnlyTheNewestFrameWhenItFellBehind) {
  VideoFrameSink sink;
  QSignalSpy changed(&sink, &VideoFrameSink::frameChanged);
  FramePipeline pipeline(sink);
  // The Qt loop does not run while 30 frames go through: it is "busy".
  for (int i = 0; i < 30; ++i) pipeline.push(i, static_cast<guint8>(i * 8));
  pipeline.finish();
  // The first turn of the Qt loop since the frames were pushed; one signal must cover all thirty.
  QCoreApplication::processEvents();

  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(sink.framesDelivered(), 1u);
  // Thirty frames in and one delivered leaves 29 dropped. The survivor is index 29 with grey 29 ×
  // 8 = 232, still within a byte.
  EXPECT_EQ(sink.framesDropped(), 29u);
  const QImage& frame = sink.latestFrame();
  ASSERT_EQ(frame.size(), QSize(kWidth, kHeight));
  EXPECT_EQ(frame.format(), QImage::Format_RGB32);
  EXPECT_EQ(qRed(frame.pixel(kWidth - 1, kHeight - 1)), 29 * 8);
}

TEST(VideoFrameSink, FramesArriveOneByOneWhileTheQtThreadKeepsUp) {
  VideoFrameSink sink;
  FramePipeline pipeline(sink);
  for (int i = 0; i < 3; ++i) {
    const auto grey = static_cast<guint8>(100 + i);
    pipeline.push(i, grey);
    // Waiting for each frame before pushing the next leaves nothing to replace, so the drop count
    // below must stay zero.
    ASSERT_TRUE(zt::testing::pumpUntil([&] { return sink.framesDelivered() == unsigned(i + 1); }));
    EXPECT_EQ(qGreen(sink.latestFrame().pixel(0, 0)), grey);
  }
  EXPECT_EQ(sink.framesDropped(), 0u);
}

TEST(VideoFrameSink, AFrameHeldByTheScreenOutlivesTheSinkAndItsPipeline) {
  QImage kept;
  auto sink = std::make_unique<VideoFrameSink>();
  {
    FramePipeline pipeline(*sink);
    pipeline.push(0, 77);
    ASSERT_TRUE(zt::testing::pumpUntil([&] { return sink->framesDelivered() == 1; }));
    // Copying a QImage shares its pixels, so this copy must keep them alive by itself once sink
    // and pipeline are gone.
    kept = sink->latestFrame();
    // A frame still on its way when the sink goes is never delivered.
    pipeline.push(1, 78);
    pipeline.finish();
    // The sink goes before the pipeline that contains its element. Running the loop afterwards
    // gives a delivery still queued its chance to reach the destroyed sink.
    sink.reset();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(qBlue(kept.pixel(3, 3)), 77);
}

TEST(VideoFrameSink, OfferedRgbaFramesAreWrappedAndOnlyTheNewestIsDelivered) {
  VideoFrameSink sink;
  // Weak pointers watch the memory without prolonging its life, so they show when the sink lets go
  // of a frame.
  std::weak_ptr<std::vector<unsigned char>> firstFrame;
  std::weak_ptr<std::vector<unsigned char>> lastFrame;
  for (int i = 0; i < 3; ++i) {
    auto rgba = std::make_shared<std::vector<unsigned char>>(8 * 6 * 4, 0);
    for (std::size_t p = 0; p < rgba->size(); p += 4)
      (*rgba)[p] = static_cast<unsigned char>(10 + i);
    if (i == 0) firstFrame = rgba;
    lastFrame = rgba;
    // The last argument shares ownership of the pixels. The local pointer ends with each pass of
    // the loop, so from then on only the sink can keep the frame alive.
    sink.offerRgbaFrame(8, 6, rgba->data(), rgba);
  }
  // Replaced before the Qt thread ran: released at once, never shown.
  EXPECT_TRUE(firstFrame.expired());
  QCoreApplication::processEvents();

  EXPECT_EQ(sink.framesDelivered(), 1u);
  EXPECT_EQ(sink.framesDropped(), 2u);
  ASSERT_EQ(sink.latestFrame().size(), QSize(8, 6));
  // The reds offered were 10, 11 and 12. Finding 12 in the last pixel shows that the third frame
  // won and that red is read from the first byte.
  EXPECT_EQ(qRed(sink.latestFrame().pixel(7, 5)), 12);
  // Shown without a copy: the image still points into the offered memory.
  EXPECT_EQ(sink.latestFrame().constBits(), lastFrame.lock()->data());
}

}  // namespace
}  // namespace zt::platform::qt
