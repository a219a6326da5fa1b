#pragma once
// The send selection: the files and texts waiting to be sent, in the order they were added. It
// is filled from the program arguments, a second instance's hand-over, the clipboard and the
// pickers, and emptied after a finished session in send mode single. Each action replaces the
// whole list; the asynchronous ones add to the list as it is when they end, so a change made
// meanwhile by another action stays.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/model/send/cross_file.h"
#include "platform/state/action.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

using SendSelection = std::vector<CrossFile>;

// Appends to `selection` the files whose path it does not hold (no path counting as ""), looked
// up in one set: a hand-over of thousands of files costs as many lookups, not their square.
void appendUnselected(SendSelection& selection, SendSelection files);

class SelectedSendingFilesNotifier : public platform::state::Notifier<SendSelection> {
 public:
  SelectedSendingFilesNotifier() : Notifier(SendSelection{}) {}
};

inline const platform::state::NotifierProvider<SelectedSendingFilesNotifier>
    selectedSendingFilesProvider{
        [](platform::state::Ref&) { return std::make_unique<SelectedSendingFilesNotifier>(); }};

// The folders whose content the pickers copied for sending; emptied by ClearCacheAction.
inline const platform::state::Provider<std::vector<std::string>> pickerCacheFoldersProvider{
    [](platform::state::Ref&) { return std::vector<std::string>{}; }};

// Converts the items one after another and appends those whose path is not in the selection
// as it is once all are converted (the new ones are not compared with each other). A failed
// conversion leaves the selection as it was.
template <typename Item>
class AddFilesAction : public platform::state::Action<SelectedSendingFilesNotifier> {
 public:
  using Converter = std::function<asio::awaitable<CrossFile>(Item)>;

  AddFilesAction(std::vector<Item> items, Converter converter)
      : _items(std::move(items)), _converter(std::move(converter)) {}

  asio::awaitable<SendSelection> reduce() {
    SendSelection converted;
    converted.reserve(_items.size());
    for (const Item& item : _items) {
      Item copy = item;
      converted.push_back(co_await _converter(std::move(copy)));
    }
    SendSelection next = state();
    appendUnselected(next, std::move(converted));
    co_return next;
  }

 private:
  std::vector<Item> _items;
  Converter _converter;
};

// Appends every file below the folder that is not selected yet.
class AddDirectoryAction : public platform::state::Action<SelectedSendingFilesNotifier> {
 public:
  explicit AddDirectoryAction(std::string folder) : _folder(std::move(folder)) {}
  asio::awaitable<SendSelection> reduce();

 private:
  std::string _folder;
};

// Appends the text as a text file "<uuid>.txt" held in memory.
class AddMessageAction : public platform::state::Action<SelectedSendingFilesNotifier> {
 public:
  explicit AddMessageAction(std::string text) : _text(std::move(text)) {}
  SendSelection reduce();

 private:
  std::string _text;
};

// Appends an in-memory image.
class AddBinaryAction : public platform::state::Action<SelectedSendingFilesNotifier> {
 public:
  AddBinaryAction(platform::Bytes bytes, std::string name)
      : _bytes(std::move(bytes)), _name(std::move(name)) {}
  SendSelection reduce();

 private:
  platform::Bytes _bytes;
  std::string _name;
};

// Empties the selection, then starts ClearCacheAction without waiting.
class ClearSelectionAction : public platform::state::Action<SelectedSendingFilesNotifier> {
 public:
  ClearSelectionAction() = default;
  SendSelection reduce();
};

// Deletes what the pickers copied for sending, off the core loop; a failure is only logged.
class ClearCacheAction : public platform::state::GlobalAction {
 public:
  ClearCacheAction() = default;
  void reduce();
};

// Fills the selection from program arguments: "--share" JSON, "--text"/"-t" text, existing
// files and folders; other "-" arguments and names of nothing are ignored. The result tells
// whether any argument added something. A bad share JSON or a failed existence check fails the
// action; what earlier arguments added stays. It only dispatches the additions: as an action
// of the selection it would hand back a copy of the whole list as its own result.
class LoadSelectionFromArgsAction : public platform::state::GlobalAction {
 public:
  explicit LoadSelectionFromArgsAction(std::vector<std::string> args) : _args(std::move(args)) {}
  asio::awaitable<bool> reduce();

 private:
  std::vector<std::string> _args;
};

}  // namespace zt::app
