#pragma once
// A thumbnail of a video file: one frame grabbed with GStreamer, scaled to fit 320 × 180 with
// its aspect ratio kept, encoded as PNG.

#include <QByteArray>
#include <QString>

namespace zt::platform::qt {

inline constexpr int kThumbnailWidth = 320;
inline constexpr int kThumbnailHeight = 180;

// Empty when the file is missing, is not a video, or no frame could be decoded. Blocks while
// the frame is decoded (at most a few seconds); any thread.
QByteArray makeVideoThumbnailPng(const QString& path);

}  // namespace zt::platform::qt
