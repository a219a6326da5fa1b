#pragma once
// The performance lines of the upload workers: written straight to standard output whatever
// the log level, "<timestamp> [INFO] [UploadIsolate] [PERF/SEND] <event> key=value ...".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::common {

// Where the lines go; tests capture them. nullptr restores standard output.
using PerfSink = void (*)(std::string_view line);
void setPerfSink(PerfSink sink);

// Local time "2024-03-07T09:05:03.042", microseconds appended when not zero.
std::string perfTimestamp();
// bytes / 1 MiB / (whole elapsed ms / 1000) with two decimals; "0.00" below 1 ms.
std::string formatMbps(std::uint64_t bytes, std::chrono::microseconds elapsed);

// The texts are the caller's, read while the line is written.
struct PerfSendStart {
  std::int64_t taskId = 0;
  std::string_view fileId{};
  std::int64_t size = 0;
  std::string_view sourceKind{};
  std::string_view targetIp{};    // "-" when unknown
  std::string_view sourcePath{};  // "-" when none
};

struct PerfSendRead {
  std::int64_t taskId = 0;
  std::string_view fileId{};
  std::string_view sourceKind{};
  std::uint64_t readBytes = 0;
  std::int64_t expectedBytes = 0;
  std::uint64_t chunks = 0;
  std::chrono::microseconds elapsed{};
};

void logPerfSendStart(const PerfSendStart& line);
void logPerfSendReadProgress(const PerfSendRead& line);
void logPerfSendReadFinished(const PerfSendRead& line);
void logPerfSendReadError(const PerfSendRead& line, std::string_view error);
void logPerfSendHttpProgress(std::int64_t taskId, std::string_view fileId,
                             std::uint64_t uploadedBytes, std::int64_t expectedBytes,
                             std::chrono::microseconds elapsed);
void logPerfSendHttpFinished(std::int64_t taskId, std::string_view fileId, std::int64_t size,
                             std::chrono::microseconds elapsed);
void logPerfSendError(std::int64_t taskId, std::string_view fileId, std::string_view error);

}  // namespace zt::common
