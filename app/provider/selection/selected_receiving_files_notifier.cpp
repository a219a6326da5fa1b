/*
 * Checks file names and edits the per-offer selections. The edits in receive_selection take the
 * whole map and return a changed copy, leaving their input untouched; the notifier passes its
 * state in and stores what comes back. setFiles and select create the entry of an unknown offer,
 * while the other edits leave the map as it is. They store names as given: isValidFileName is a
 * separate check that none of them calls.
 */
#include "app/provider/selection/selected_receiving_files_notifier.h"

#include <algorithm>
#include <array>

#include "app/provider/selection/file_path_helpers.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

namespace {

constexpr std::size_t kMaxNameUnits = 255;  // UTF-16 code units, and bytes on Linux

// Counts lead bytes instead of decoding, which presumes well-formed UTF-8: a two-byte "é" adds one
// unit, a four-byte emoji two.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Compares the whole stem, ignoring case: "COM1" is reserved, but "com0", "com10" and "console"
// are not.
bool isReservedDeviceName(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  const std::string s = lower(stem);
  if (std::find(kPlain.begin(), kPlain.end(), s) != kPlain.end()) return true;
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' &&
         s[3] <= '9';
}

// operator[] inserts an empty selection for an unknown offer, so edits that must not create one
// check contains first.
FileNameSelection& slot(ReceivingSelections& all, const std::string& offerId) {
  return all[offerId];
}

}  // namespace

bool isValidFileName(std::string_view name) {
  const std::size_t units = utf16Length(name);
  // Both limits are needed: 200 times "é" is only 200 units but 400 bytes, and fails on the bytes.
  // Turning the empty name away here also keeps name.back() below valid.
  if (units < 1 || units > kMaxNameUnits || name.size() > kMaxNameUnits) return false;
  // As unsigned char, the bytes of non-ASCII letters are 0x80 and up; as signed ones they would be
  // negative and fail the control character test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;  // NUL and the other control characters
    if (std::string_view(R"(<>:"/\|?*)").find(char(c)) != std::string_view::npos) return false;
  }
  // "nul.tar.gz" is tested as "nul". Without a dot, find gives npos and substr takes the whole
  // name.
  if (isReservedDeviceName(name.substr(0, name.find('.')))) return false;
  if (name == "." || name == "..") return false;
  // Windows drops trailing dots and spaces, so the file would arrive under another name.
  return name.back() != '.' && name.back() != ' ';
}

namespace receive_selection {

const FileNameSelection& selectionFor(const ReceivingSelections& all, const std::string& offerId) {
  // A static empty value lets the function return a reference for an unknown offer too. For a
  // known one the reference points into `all` and is valid only as long as that entry.
  static const FileNameSelection kNone;
  const auto it = all.find(offerId);
  return it == all.end() ? kNone : it->second;
}

ReceivingSelections setFiles(const ReceivingSelections& all, const std::string& offerId,
                             const std::vector<common::FileDto>& files) {
  ReceivingSelections next = all;
  FileNameSelection& s = slot(next, offerId);
  s.clear();
  for (const common::FileDto& f : files) s.emplace_back(f.id, f.fileName);
  return next;
}

ReceivingSelections select(const ReceivingSelections& all, const std::string& offerId,
                           const common::FileDto& file) {
  ReceivingSelections next = all;
  FileNameSelection& s = slot(next, offerId);
  // Selecting a file again keeps its position but puts the offered name back, dropping an earlier
  // rename.
  auto it = std::find_if(s.begin(), s.end(), [&](const auto& e) { return e.first == file.id; });
  if (it != s.end())
    it->second = file.fileName;
  else
    s.emplace_back(file.id, file.fileName);
  return next;
}

ReceivingSelections unselect(const ReceivingSelections& all, const std::string& offerId,
                             const std::string& fileId) {
  if (!all.contains(offerId)) return all;
  ReceivingSelections next = all;
  FileNameSelection& s = slot(next, offerId);
  // Removing the last file leaves the offer in the map with an empty list; clearSession is what
  // drops the offer itself.
  std::erase_if(s, [&](const auto& e) { return e.first == fileId; });
  return next;
}

ReceivingSelections rename(const ReceivingSelections& all, const std::string& offerId,
                           const std::string& fileId, const std::string& name) {
  if (!all.contains(offerId)) return all;
  ReceivingSelections next = all;
  FileNameSelection& s = slot(next, offerId);
  for (auto& e : s)
    if (e.first == fileId) e.second = name;
  return next;
}

ReceivingSelections applyCounter(const ReceivingSelections& all, bool padZero,
                                 const std::string& prefix, const std::string& offerId,
                                 bool sortFirst) {
  if (!all.contains(offerId)) return all;
  ReceivingSelections next = all;
  FileNameSelection entries = selectionFor(all, offerId);
  // UTF-8 byte order equals code-point order; it differs from UTF-16 order only between
  // supplementary characters and U+E000..U+FFFF, which file names hardly mix.
  if (sortFirst)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // The width is the digit count of the highest number: with 12 files the first becomes "01", with
  // 9 files padding adds nothing.
  const std::size_t width = std::to_string(entries.size()).size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string number = std::to_string(i + 1);
    if (padZero && number.size() < width) number.insert(0, width - number.size(), '0');
    // With prefix "img_", an entry "b.PNG" in first place becomes "img_1.png".
    entries[i].second = withFileNameKeepExtension(entries[i].second, prefix + number);
  }
  // The sorted list is stored back, so sortFirst changes the selection order as well as the
  // numbers.
  next[offerId] = std::move(entries);
  return next;
}

ReceivingSelections applyRandom(const ReceivingSelections& all, const std::string& offerId,
                                const std::function<std::string()>& uuid) {
  if (!all.contains(offerId)) return all;
  ReceivingSelections next = all;
  // uuid is called once per file, so each gets its own name.
  for (auto& e : slot(next, offerId)) e.second = withFileNameKeepExtension(e.second, uuid());
  return next;
}

ReceivingSelections clearSession(const ReceivingSelections& all, const std::string& offerId) {
  ReceivingSelections next = all;
  next.erase(offerId);
  return next;
}

}  // namespace receive_selection

void SelectedReceivingFilesNotifier::applyRandom(const std::string& offerId) {
  setState(receive_selection::applyRandom(state(), offerId, platform::crypto::generateUuidV4));
}

}  // namespace zt::app
