#pragma once
// Raw error texts never reach the screen: simplifyUiMessage picks one short sentence for an
// error by an ordered table of text fragments, and keeps short texts that match none.

#include <exception>
#include <string>
#include <string_view>

namespace zt::app {

class Translations;

// The sentences in the current language.
std::string simplifyUiMessage(std::string_view errorText);
std::string simplifyUiMessage(std::string_view errorText, const Translations& texts);
// The exception's text (what()), or the text of a non-standard one.
std::string simplifyUiMessage(const std::exception_ptr& error);

}  // namespace zt::app
