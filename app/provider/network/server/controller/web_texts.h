#pragma once
// The browser share page's texts ("/i18n.json"): the `web` section of a language's table.

#include "platform/json/codec.h"

namespace zt::app {

class Translations;

platform::json::Json webTexts(const Translations& table);

}  // namespace zt::app
