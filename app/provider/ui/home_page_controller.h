#pragma once
// Which of the three home tabs is current. The home page follows activeTab; the show route,
// the start arguments and the paste shortcut switch to the send tab through ChangeTabAction.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

enum class HomeTab { receive, send, settings };

inline constexpr std::array<std::string_view, 3> kHomeTabNames = {"receive", "send", "settings"};

// The page index is the tab's position in the enum.
inline int pageIndexOf(HomeTab tab) {
  return static_cast<int>(tab);
}
// "HomeTab.send"
std::string toString(HomeTab tab);

struct HomePageVm {
  HomeTab activeTab = HomeTab::receive;

  bool operator==(const HomePageVm&) const = default;
};

class HomePageController : public platform::state::Notifier<HomePageVm> {
 public:
  HomePageController() : Notifier(HomePageVm{}) {}
};

// The page view that shows the tabs lives on the Qt thread and follows activeTab itself, so a
// jump needs no page view here: the new tab takes effect at once.
class ChangeTabAction : public platform::state::Action<HomePageController> {
 public:
  explicit ChangeTabAction(HomeTab tab) : _tab(tab) {}
  HomePageVm reduce() const {
    HomePageVm next = state();
    next.activeTab = _tab;
    return next;
  }

 private:
  HomeTab _tab;
};

inline const platform::state::NotifierProvider<HomePageController> homePageControllerProvider{
    [](platform::state::Ref&) { return std::make_unique<HomePageController>(); }};

}  // namespace zt::app
