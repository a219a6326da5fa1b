#pragma once
// Small helpers on file names and paths shared by the send selection, the transfer screens and
// the chat.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/model/dto/file_type.h"

namespace zt::app {

// The text after the last "." of the whole text, lower-cased; "" without a dot.
std::string extension(std::string_view path);
// The last segment after "/" or "\"; "" when the text ends with a separator.
std::string fileName(std::string_view path);
// The kind of a file by its extension; other for anything unknown.
common::FileType guessFileType(std::string_view path);
// newName, "." and the extension of oldName ("x." when oldName has none).
std::string withFileNameKeepExtension(std::string_view oldName, std::string_view newName);
// (withExtension lives with the file saver: receive/file_saver.h.)

// "512 B", "1.5 KB", "1024.0 MB", "1.0 GB": one decimal, rounded.
std::string asReadableFileSize(std::int64_t bytes);

}  // namespace zt::app
