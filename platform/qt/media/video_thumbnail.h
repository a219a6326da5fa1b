#pragma once
// A thumbnail of a video file: one frame grabbed with GStreamer, scaled to fit 320 × 180 with
// its aspect ratio kept, encoded as PNG.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

namespace zt::platform::qt {

inline constexpr int kThumbnailWidth = 320;
inline constexpr int kThumbnailHeight = 180;

// One still of what an existing path holds (file or folder); a null image when it has none.
using VideoFrameGrabber = std::function<QImage(const QString& absolutePath)>;

// Empty when nothing exists at the path or no frame could be made of it. Files and folders
// both reach the grabber (GStreamer by default): which of them yields a still is its call.
// Blocks while the frame is decoded (at most a few seconds); any thread.
QByteArray makeVideoThumbnailPng(const QString& path);
QByteArray makeVideoThumbnailPng(const QString& path, const VideoFrameGrabber& grab);

}  // namespace zt::platform::qt
