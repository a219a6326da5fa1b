#pragma once
// Which offered files are received, and under which names: per offer, the selected file ids
// in order, each with the name it is saved under. Every change builds a new value, so
// watchers see a change by comparing values. The renaming rules (counter, random, the
// file-name rule the dialogs check) live here beside it.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/dto/file_dto.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

// File id -> name to save under, in selection order; a file is selected when its id is in it.
using FileNameSelection = std::vector<std::pair<std::string, std::string>>;
// Offer id -> its selection.
using ReceivingSelections = std::map<std::string, FileNameSelection>;

// Windows' file-name rule, plus what Windows silently strips or cannot store: 1 to 255 UTF-16
// units (and at most 255 bytes), none of <>:"/\|?*, no reserved device name before the first
// dot, no control character, not "." or "..", no trailing dot or space.
bool isValidFileName(std::string_view name);

namespace receive_selection {

const FileNameSelection& selectionFor(const ReceivingSelections& all, const std::string& offerId);
// Every file under its offered name, in offer order; earlier choices for the offer go.
ReceivingSelections setFiles(const ReceivingSelections& all, const std::string& offerId,
                             const std::vector<common::FileDto>& files);
ReceivingSelections select(const ReceivingSelections& all, const std::string& offerId,
                           const common::FileDto& file);
ReceivingSelections unselect(const ReceivingSelections& all, const std::string& offerId,
                             const std::string& fileId);
// A file that is not selected (any more) stays unselected.
ReceivingSelections rename(const ReceivingSelections& all, const std::string& offerId,
                           const std::string& fileId, const std::string& name);
// prefix + 1..n (padded to the digits of n with padZero) + "." + the old extension; with
// sortFirst numbered in code-unit order of the current names (equal names keep their order).
ReceivingSelections applyCounter(const ReceivingSelections& all, bool padZero,
                                 const std::string& prefix, const std::string& offerId,
                                 bool sortFirst);
// A fresh UUID + "." + the old extension for each selected file, positions kept.
ReceivingSelections applyRandom(const ReceivingSelections& all, const std::string& offerId,
                                const std::function<std::string()>& uuid);
ReceivingSelections clearSession(const ReceivingSelections& all, const std::string& offerId);

}  // namespace receive_selection

class SelectedReceivingFilesNotifier : public platform::state::Notifier<ReceivingSelections> {
 public:
  SelectedReceivingFilesNotifier() : Notifier(ReceivingSelections{}) {}

  const FileNameSelection& selectionFor(const std::string& offerId) const {
    return receive_selection::selectionFor(state(), offerId);
  }
  void setFiles(const std::string& offerId, const std::vector<common::FileDto>& files) {
    setState(receive_selection::setFiles(state(), offerId, files));
  }
  void select(const std::string& offerId, const common::FileDto& file) {
    setState(receive_selection::select(state(), offerId, file));
  }
  void unselect(const std::string& offerId, const std::string& fileId) {
    setState(receive_selection::unselect(state(), offerId, fileId));
  }
  void rename(const std::string& offerId, const std::string& fileId, const std::string& name) {
    setState(receive_selection::rename(state(), offerId, fileId, name));
  }
  void applyCounter(bool padZero, const std::string& prefix, const std::string& offerId,
                    bool sortFirst) {
    setState(receive_selection::applyCounter(state(), padZero, prefix, offerId, sortFirst));
  }
  void applyRandom(const std::string& offerId);
  void clearSession(const std::string& offerId) {
    setState(receive_selection::clearSession(state(), offerId));
  }
};

inline const platform::state::NotifierProvider<SelectedReceivingFilesNotifier>
    selectedReceivingFilesProvider{
        [](platform::state::Ref&) { return std::make_unique<SelectedReceivingFilesNotifier>(); }};

}  // namespace zt::app
