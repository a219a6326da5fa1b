#pragma once
// The clipboard as the services see them: plain C++, no Qt type, like FileDialogService.
// Reads return at once and answer through the reply, on any thread. QtClipboardService
// implements it; tests fake it.

#include <optional>
#include <string>
#include <vector>

#include "platform/codec/bytes.h"
#include "platform/qt/dialogs/file_dialog_service.h"

namespace zt::platform::clipboard {

using dialogs::Reply;

class ClipboardService {
 public:
  virtual ~ClipboardService() = default;

  // The plain text (also an empty one), or none when the clipboard holds no text.
  virtual void readText(Reply<std::optional<std::string>> reply) = 0;
  // An image in an encoded form (PNG, JPEG, GIF or BMP as copied), or none.
  virtual void readImage(Reply<std::optional<Bytes>> reply) = 0;
  // The paths of copied files and folders; empty when there are none.
  virtual void readFilePaths(Reply<std::vector<std::string>> reply) = 0;

  // Decodes BMP bytes and encodes the picture as PNG; none when no PNG comes out. Blocking and
  // callable from any thread: run it on a worker.
  virtual std::optional<Bytes> convertBmpToPng(ByteView bmp) const = 0;
};

}  // namespace zt::platform::clipboard
