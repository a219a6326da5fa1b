#pragma once
// The system clipboard through Qt. Reads from any thread are posted to the Qt thread and
// answered there; the BMP conversion runs on the calling thread.

#include <QMimeData>

#include "platform/qt/clipboard/clipboard_service.h"

namespace zt::platform::clipboard {

class QtClipboardService final : public ClipboardService {
 public:
  void readText(Reply<std::optional<std::string>> reply) override;
  void readImage(Reply<std::optional<Bytes>> reply) override;
  void readFilePaths(Reply<std::vector<std::string>> reply) override;
  std::optional<Bytes> convertBmpToPng(ByteView bmp) const override;
};

// What the three reads answer for one clipboard content (on the Qt thread).
//
// Copied files count as files, not as text: file managers here add their paths as plain text
// beside the file list, where a copy in Explorer holds no text.
std::optional<std::string> clipboardText(const QMimeData* mime);
// The copied encoded bytes (PNG, JPEG, GIF, BMP, in that order of preference); a picture
// held only decoded is encoded as PNG.
std::optional<Bytes> clipboardImage(const QMimeData* mime);
// Local files only; other URLs name nothing that can be sent.
std::vector<std::string> clipboardFilePaths(const QMimeData* mime);

}  // namespace zt::platform::clipboard
