#pragma once
// The state of one file in a transfer. The order is part of the contract: the transfer screens
// pick a status's label and colour by its position.

#include <algorithm>
#include <ranges>

#include "platform/json/codec.h"

namespace zt::common {

enum class FileStatus { queue, skipped, sending, failed, finished };
ZT_JSON_ENUM(FileStatus, queue, skipped, sending, failed, finished)

// Every status is skipped, failed or finished (true for none at all).
template <std::ranges::input_range Statuses>
bool isFinishedOrError(const Statuses& statuses) {
  return std::ranges::all_of(statuses, [](FileStatus status) {
    return status == FileStatus::skipped || status == FileStatus::failed ||
           status == FileStatus::finished;
  });
}

// Every status is skipped or finished (true for none at all).
template <std::ranges::input_range Statuses>
bool isFinishedOrSkipped(const Statuses& statuses) {
  return std::ranges::all_of(statuses, [](FileStatus status) {
    return status == FileStatus::skipped || status == FileStatus::finished;
  });
}

}  // namespace zt::common
