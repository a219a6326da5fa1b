/*
 * Builds the key=value performance lines and hands each to the installed sink or, without one, to
 * printInfoLine. Each log function creates one Line, whose constructor writes the timestamp and
 * event, then appends its fields in a fixed order and ends with emit(). Lines on different threads
 * use separate buffers; the sink pointer is the state they share here.
 */
#include "common/src/task/upload/upload_perf_log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdio>

#include "common/util/logger.h"

namespace zt::common {

namespace {

// Atomic because the sink may be set on one thread while workers log on others.
std::atomic<PerfSink> gSink{nullptr};

// Formats "%.2f" of bytes / 1 MiB per whole second of `elapsed` into `out`.
std::string_view mbps(char (&out)[64], std::uint64_t bytes, std::chrono::microseconds elapsed) {
  // The cast drops the part below a millisecond: 5,242,880 bytes in 2,500,900 us count as 5 MiB in
  // 2,500 ms and give "2.00". Below 1 ms the division would be by zero.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (millis < 1) return "0.00";
  const double rate =
      static_cast<double>(bytes) / 1'048'576.0 / (static_cast<double>(millis) / 1000.0);
  const int written = std::snprintf(out, sizeof out, "%.2f", rate);
  // snprintf returns the length it wanted, which can exceed the array, so the view is clamped to
  // what was written. It points into out, which must outlive it.
  return {out, written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof out - 1)};
}

// The current local time as the lines write it, the date and the time joined by 'T'.
LogTime perfTime() {
  using namespace std::chrono;
  LogTime time =
      logTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
  char* const end = time.text + time.size;
  if (char* space = std::find(time.text, end, ' '); space != end) *space = 'T';
  return time;
}

// One line, written into its thread's buffer, which is kept from line to line: a small file
// costs four lines, and each built of temporaries cost the upload worker a tenth of its time.
class Line {
 public:
  // Clearing the text lets its capacity be reused. A second Line on the same thread would
  // overwrite this one, so a line has to be emitted before the next is begun.
  explicit Line(std::string_view event) : _text(buffer()) {
    _text.clear();
    _text += perfTime().view();
    _text += " [INFO] [UploadIsolate] [PERF/SEND] ";
    _text += event;
  }

  Line& text(std::string_view key, std::string_view value) {
    _text += ' ';
    _text += key;
    _text += '=';
    _text += value;
    return *this;
  }
  Line& number(std::string_view key, std::integral auto value) {
    // A 64-bit value needs at most 20 characters with its sign, so to_chars has room; it writes no
    // terminating zero, hence the explicit length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return text(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  Line& rate(std::uint64_t bytes, std::chrono::microseconds elapsed) {
    char out[64];
    return text("avgMBps", mbps(out, bytes, elapsed));
  }
  Line& head(std::int64_t taskId, std::string_view fileId) {
    return number("taskId", taskId).text("fileId", fileId);
  }

  void emit() {
    // Loaded once, so the pointer tested is the pointer called. The sink sees the thread's buffer
    // and must copy the text to keep it.
    if (auto sink = gSink.load()) {
      sink(_text);
      return;
    }
    printInfoLine(_text);
  }

 private:
  static std::string& buffer() {
    thread_local std::string text;
    return text;
  }

  std::string& _text;
};

Line& readFields(Line& line, const PerfSendRead& l, bool withExpected) {
  line.head(l.taskId, l.fileId).text("sourceKind", l.sourceKind).number("readBytes", l.readBytes);
  if (withExpected) {
    // Rounded to the nearest byte: 2,000 bytes in 3 chunks give 667. No chunks give 0 instead of a
    // division by zero.
    const std::uint64_t average =
        l.chunks == 0 ? 0
                      : static_cast<std::uint64_t>(std::llround(static_cast<double>(l.readBytes) /
                                                                static_cast<double>(l.chunks)));
    line.number("expectedBytes", l.expectedBytes)
        .number("chunks", l.chunks)
        .number("avgChunkBytes", average);
  } else {
    line.number("chunks", l.chunks);
  }
  return line.rate(l.readBytes, l.elapsed);
}

}  // namespace

void setPerfSink(PerfSink sink) {
  gSink.store(sink);
}

std::string perfTimestamp() {
  return std::string(perfTime().view());
}

std::string formatMbps(std::uint64_t bytes, std::chrono::microseconds elapsed) {
  char out[64];
  return std::string(mbps(out, bytes, elapsed));
}

void logPerfSendStart(const PerfSendStart& l) {
  Line("upload-start")
      .head(l.taskId, l.fileId)
      .number("size", l.size)
      .text("sourceKind", l.sourceKind)
      .text("targetIp", l.targetIp)
      .text("sourcePath", l.sourcePath)
      .emit();
}

void logPerfSendReadProgress(const PerfSendRead& l) {
  Line line("read-progress");
  readFields(line, l, true).emit();
}

void logPerfSendReadFinished(const PerfSendRead& l) {
  Line line("read-finished");
  readFields(line, l, true).emit();
}

void logPerfSendReadError(const PerfSendRead& l, std::string_view error) {
  Line line("read-error");
  readFields(line, l, false).text("error", error).emit();
}

void logPerfSendHttpProgress(std::int64_t taskId, std::string_view fileId,
                             std::uint64_t uploadedBytes, std::int64_t expectedBytes,
                             std::chrono::microseconds elapsed) {
  Line("http-progress")
      .head(taskId, fileId)
      .number("uploadedBytes", uploadedBytes)
      .number("expectedBytes", expectedBytes)
      .rate(uploadedBytes, elapsed)
      .emit();
}

void logPerfSendHttpFinished(std::int64_t taskId, std::string_view fileId, std::int64_t size,
                             std::chrono::microseconds elapsed) {
  // A negative size counts as 0 bytes for the rate, as the unsigned cast would make it huge; the
  // two size fields still show it as given.
  const std::uint64_t bytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  Line("http-finished")
      .head(taskId, fileId)
      .number("uploadedBytes", size)
      .number("expectedBytes", size)
      .rate(bytes, elapsed)
      .emit();
}

void logPerfSendError(std::int64_t taskId, std::string_view fileId, std::string_view error) {
  Line("upload-error").head(taskId, fileId).text("error", error).emit();
}

}  // namespace zt::common
