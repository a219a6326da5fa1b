#include "common/src/task/upload/upload_perf_log.h"

#include <atomic>
#include <cmath>

#include "common/util/logger.h"

namespace zt::common {

namespace {

std::atomic<PerfSink> gSink{nullptr};

void emit(std::string_view event, const std::string& fields) {
  const std::string line =
      perfTimestamp() + " [INFO] [UploadIsolate] [PERF/SEND] " + std::string(event) + " " + fields;
  if (auto sink = gSink.load()) {
    sink(line);
    return;
  }
  printInfoLine(line);
}

std::string head(std::int64_t taskId, const std::string& fileId) {
  return "taskId=" + std::to_string(taskId) + " fileId=" + fileId;
}

std::string readFields(const PerfSendRead& l, bool withExpected) {
  std::string text = head(l.taskId, l.fileId) + " sourceKind=" + l.sourceKind +
                     " readBytes=" + std::to_string(l.readBytes);
  if (withExpected) {
    const std::uint64_t average =
        l.chunks == 0 ? 0
                      : static_cast<std::uint64_t>(std::llround(static_cast<double>(l.readBytes) /
                                                                static_cast<double>(l.chunks)));
    text += " expectedBytes=" + std::to_string(l.expectedBytes) +
            " chunks=" + std::to_string(l.chunks) + " avgChunkBytes=" + std::to_string(average);
  } else {
    text += " chunks=" + std::to_string(l.chunks);
  }
  return text + " avgMBps=" + formatMbps(l.readBytes, l.elapsed);
}

}  // namespace

void setPerfSink(PerfSink sink) {
  gSink.store(sink);
}

std::string perfTimestamp() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::string text = formatLogTime(micros);
  if (const auto space = text.find(' '); space != std::string::npos) text[space] = 'T';
  return text;
}

std::string formatMbps(std::uint64_t bytes, std::chrono::microseconds elapsed) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (millis < 1) return "0.00";
  const double rate =
      static_cast<double>(bytes) / 1'048'576.0 / (static_cast<double>(millis) / 1000.0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", rate);
  return buf;
}

void logPerfSendStart(const PerfSendStart& l) {
  emit("upload-start", head(l.taskId, l.fileId) + " size=" + std::to_string(l.size) +
                           " sourceKind=" + l.sourceKind + " targetIp=" + l.targetIp +
                           " sourcePath=" + l.sourcePath);
}

void logPerfSendReadProgress(const PerfSendRead& l) {
  emit("read-progress", readFields(l, true));
}

void logPerfSendReadFinished(const PerfSendRead& l) {
  emit("read-finished", readFields(l, true));
}

void logPerfSendReadError(const PerfSendRead& l, const std::string& error) {
  emit("read-error", readFields(l, false) + " error=" + error);
}

void logPerfSendHttpProgress(std::int64_t taskId, const std::string& fileId,
                             std::uint64_t uploadedBytes, std::int64_t expectedBytes,
                             std::chrono::microseconds elapsed) {
  emit("http-progress", head(taskId, fileId) + " uploadedBytes=" + std::to_string(uploadedBytes) +
                            " expectedBytes=" + std::to_string(expectedBytes) +
                            " avgMBps=" + formatMbps(uploadedBytes, elapsed));
}

void logPerfSendHttpFinished(std::int64_t taskId, const std::string& fileId, std::int64_t size,
                             std::chrono::microseconds elapsed) {
  const std::uint64_t bytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  emit("http-finished", head(taskId, fileId) + " uploadedBytes=" + std::to_string(size) +
                            " expectedBytes=" + std::to_string(size) +
                            " avgMBps=" + formatMbps(bytes, elapsed));
}

void logPerfSendError(std::int64_t taskId, const std::string& fileId, const std::string& error) {
  emit("upload-error", head(taskId, fileId) + " error=" + error);
}

}  // namespace zt::common
