/*
 * Turns the web section of a translation table into one flat JSON object of strings. The caller
 * picks the table, and thereby the language.
 */
#include "app/provider/network/server/controller/web_texts.h"

#include "app/provider/locale/translations.h"

namespace zt::app {

platform::json::Json webTexts(const Translations& table) {
  const auto& web = table.web;
  return platform::json::Json{
      {"waiting", web.waiting()},       {"enterPin", web.enterPin()},
      {"invalidPin", web.invalidPin()}, {"tooManyAttempts", web.tooManyAttempts()},
      {"rejected", web.rejected()},     {"files", web.files()},
      {"fileName", web.fileName()},     {"size", web.size()}};
}

}  // namespace zt::app
