/*
 * Builds a tab's text from kHomeTabNames, whose order must match HomeTab.
 */
#include "app/provider/ui/home_page_controller.h"

namespace zt::app {

std::string toString(HomeTab tab) {
  return "HomeTab." + std::string(kHomeTabNames[static_cast<std::size_t>(pageIndexOf(tab))]);
}

}  // namespace zt::app
