#pragma once
// What the generated section accessors ask of a translation table. Implemented by Translations.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider/locale/locale_table.h"

namespace zt::app::i18n {

class TranslationLookup {
 public:
  // A text key (a link shows its target, read in this same table).
  virtual std::string_view text(TextKey key) const = 0;
  // A key with parameters, each argument put in at its place unchanged.
  virtual std::string format(TextKey key, std::initializer_list<std::string> args) const = 0;
  // A plural key: the form the table's cardinal rule picks for n; args are the parameters
  // after the count.
  virtual std::string plural(TextKey key, std::int64_t n,
                             std::initializer_list<std::string> args = {}) const = 0;
  // A word list, new on every read.
  virtual std::vector<std::string> list(TextKey key) const = 0;

 protected:
  ~TranslationLookup() = default;
};

}  // namespace zt::app::i18n
