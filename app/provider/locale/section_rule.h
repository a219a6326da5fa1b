#pragma once
// Which sections of the table a language translates; the others show English. Screens use it
// to tell whether a page appears in the chosen language.

#include <string_view>

#include "app/provider/locale/app_locale.h"

namespace zt::app {

// `sectionPath` is a section of the table ("chatUi", "dialogs.pin", "progressPage.total");
// English translates every section. False for a path that is not a section.
bool translatesSection(AppLocale locale, std::string_view sectionPath);

}  // namespace zt::app
