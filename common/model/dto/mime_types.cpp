/*
 * Finds a media type from a file name's extension alone; the file itself is never opened. A
 * constant array holds the pairs of extension and type, and the first lookup that needs it turns
 * it into a hash map which later lookups share. A lookup cuts the name down to its last path
 * component, takes what follows the last dot, lowers its ASCII letters and searches the map. Keys
 * in the array must therefore be lower case and contain no dot, or no lookup can reach them. A
 * name without an extension and an unknown extension both give kDefaultMimeType.
 */
#include "common/model/dto/mime_types.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace zt::common {

namespace {

// Extension to media type for the files people commonly exchange.
constexpr std::pair<std::string_view, std::string_view> kMimeTypes[] = {
    // Pictures
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"png", "image/png"},
    {"apng", "image/apng"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"jxl", "image/jxl"},
    {"jp2", "image/jp2"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"tga", "image/x-tga"},
    {"dng", "image/x-adobe-dng"},
    {"cr2", "image/x-canon-cr2"},
    {"nef", "image/x-nikon-nef"},
    {"arw", "image/x-sony-arw"},
    {"orf", "image/x-olympus-orf"},
    {"djvu", "image/vnd.djvu"},
    // Video
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"wmv", "video/x-ms-wmv"},
    {"asf", "video/x-ms-asf"},
    {"flv", "video/x-flv"},
    {"f4v", "video/x-f4v"},
    {"3gp", "video/3gpp"},
    {"3g2", "video/3gpp2"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"m2v", "video/mpeg"},
    {"ts", "video/mp2t"},
    {"m2ts", "video/mp2t"},
    {"mts", "video/mp2t"},
    {"ogv", "video/ogg"},
    {"vob", "video/x-ms-vob"},
    // Audio
    {"mp3", "audio/mpeg"},
    {"mpga", "audio/mpeg"},
    {"wav", "audio/x-wav"},
    {"flac", "audio/flac"},
    {"aac", "audio/aac"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/opus"},
    {"weba", "audio/webm"},
    {"wma", "audio/x-ms-wma"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"amr", "audio/amr"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"m3u", "audio/x-mpegurl"},
    {"ra", "audio/x-pn-realaudio"},
    // Text
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"log", "text/plain"},
    {"conf", "text/plain"},
    {"ini", "text/plain"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"ics", "text/calendar"},
    {"vcf", "text/vcard"},
    {"vtt", "text/vtt"},
    {"srt", "application/x-subrip"},
    {"c", "text/x-c"},
    {"h", "text/x-c"},
    {"cc", "text/x-c"},
    {"cpp", "text/x-c"},
    {"hpp", "text/x-c"},
    {"java", "text/x-java-source"},
    {"py", "text/x-python"},
    {"rs", "text/rust"},
    {"go", "text/x-go"},
    {"kt", "text/x-kotlin"},
    {"dart", "text/x-dart"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"xhtml", "application/xhtml+xml"},
    {"rss", "application/rss+xml"},
    {"atom", "application/atom+xml"},
    {"sh", "application/x-sh"},
    {"bat", "application/x-msdos-program"},
    {"ps1", "text/plain"},
    {"sql", "application/sql"},
    {"php", "application/x-httpd-php"},
    {"rtf", "application/rtf"},
    // Documents
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"dot", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"epub", "application/epub+zip"},
    {"mobi", "application/x-mobipocket-ebook"},
    {"xps", "application/vnd.ms-xpsdocument"},
    {"chm", "application/vnd.ms-htmlhelp"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"ai", "application/postscript"},
    // Archives and disk images
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"bz2", "application/x-bzip2"},
    {"xz", "application/x-xz"},
    {"zst", "application/zstd"},
    {"lz", "application/x-lzip"},
    {"cab", "application/vnd.ms-cab-compressed"},
    {"iso", "application/x-iso9660-image"},
    {"dmg", "application/x-apple-diskimage"},
    // Programs and packages
    {"apk", "application/vnd.android.package-archive"},
    {"jar", "application/java-archive"},
    {"exe", "application/x-msdownload"},
    {"dll", "application/x-msdownload"},
    {"msi", "application/x-msi"},
    {"deb", "application/vnd.debian.binary-package"},
    {"rpm", "application/x-rpm"},
    {"wasm", "application/wasm"},
    {"swf", "application/x-shockwave-flash"},
    // Fonts
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    // Other
    {"torrent", "application/x-bittorrent"},
    {"sqlite", "application/vnd.sqlite3"},
    {"crt", "application/x-x509-ca-cert"},
    {"der", "application/x-x509-ca-cert"},
    {"cer", "application/pkix-cert"},
    {"p12", "application/x-pkcs12"},
    {"pfx", "application/x-pkcs12"},
    {"gpx", "application/gpx+xml"},
    {"kml", "application/vnd.google-earth.kml+xml"},
    {"kmz", "application/vnd.google-earth.kmz"},
};

// The map is a function-local static, so it is built on the first call and C++ runs that step once
// even when several threads arrive together. Afterwards it is only read, which needs no lock.
const std::unordered_map<std::string, std::string_view>& mimeTable() {
  static const auto table = [] {
    // The keys are owned strings, so find can take the caller's std::string directly. The values
    // are views of the literals in kMimeTypes, which last as long as the program.
    std::unordered_map<std::string, std::string_view> map;
    // emplace keeps an entry that is already there, so if an extension were listed twice the
    // earlier line would win.
    for (const auto& [extension, mime] : kMimeTypes) map.emplace(extension, mime);
    return map;
  }();
  return table;
}

}  // namespace

// For "Photos/Trip.JPG" the steps give "Trip.JPG", then "JPG", then "jpg", and the result is
// "image/jpeg". A type found in the table does not point into fileName, so it stays valid after
// the name is gone.
std::string_view mimeTypeOfFileName(std::string_view fileName) {
  // Only the last path component counts: "album.2024/notes" has no extension.
  const auto slash = fileName.find_last_of("/\\");
  // Both kinds of slash separate on every platform. A name that ends in one becomes empty here and
  // gets the default type below.
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  // The last dot decides: "backup.tar.gz" counts as "gz" and gives "application/gzip". A leading
  // dot counts too, so ".txt" gives "text/plain".
  const auto dot = fileName.rfind('.');
  // Without the npos test, npos + 1 would wrap to 0 and the whole name would pass as its
  // extension, so a file called "pdf" would get "application/pdf". The second test catches a name
  // such as "report.", where nothing follows the dot.
  if (dot == std::string_view::npos || dot + 1 == fileName.size()) return kDefaultMimeType;
  std::string extension(fileName.substr(dot + 1));
  for (char& c : extension) {
    // Only A to Z change, whatever the locale, and bytes of non-ASCII letters stay as they are.
    // For 'P' the sum is 80 - 65 + 97 = 112, which is 'p'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& table = mimeTable();
  // find leaves the shared table as it is on a miss; operator[] would insert an entry and does not
  // compile on a const map.
  const auto found = table.find(extension);
  return found == table.end() ? kDefaultMimeType : found->second;
}

}  // namespace zt::common
