#pragma once
// The alias-generator word lists of a table, in the form the default-alias rules take.

#include "app/provider/locale/translations.h"
#include "app/util/default_alias.h"

namespace zt::app {

// Reads the lists now; the combination reads the table on every call (the table must outlive
// the result, as every built table does).
inline AliasGeneratorTexts aliasGeneratorTexts(const Translations& table) {
  return AliasGeneratorTexts{table.aliasGenerator.adjectives(), table.aliasGenerator.fruits(),
                             [&table](const std::string& adjective, const std::string& fruit) {
                               return table.aliasGenerator.combination(adjective, fruit);
                             }};
}

}  // namespace zt::app
