/*
 * Keeps one read-only table of screen texts, built on first use.
 */
#include "app/config/ui_texts.h"

namespace zt::app {

const UiTexts& uiTexts() {
  static const UiTexts texts;
  return texts;
}

}  // namespace zt::app
