#pragma once
// Texts the settings screens carry as an English and Chinese pair instead of a key, and the
// rules that choose between them: the section rule (Chinese when the current language has its
// own texts for that part of the table), the language rule (any Chinese locale).

#include <QString>
#include <string_view>

namespace zt::app {

inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Chinese when the current language translates the section itself.
QString bySection(std::string_view section, const char* english, const char* chinese);
// Chinese in every Chinese locale.
QString byLanguage(const char* english, const char* chinese);
bool chineseLanguage();

}  // namespace zt::app
