/*
 * Serves the media picker's texts from the locale settings. Each text getter passes the address of
 * one section accessor to read(), which fetches the current table and calls the accessor on it, so
 * neither a table nor a text is kept between calls. The results are owned strings, so one already
 * handed out keeps its old language after a switch.
 */
#pragma once
// Texts handed to the media picker: each read is the assetPicker key of the current language
// at that moment, so the picker follows a language change without being recreated.

#include <string>
#include <string_view>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

class TranslatedAssetPickerTextDelegate {
 public:
  // The settings are kept by reference and must outlive this object; the default, the shared
  // instance, is the one whose language t() follows.
  explicit TranslatedAssetPickerTextDelegate(
      const LocaleSettings& settings = LocaleSettings::instance())
      : _settings(settings) {}

  // The current language's code ("de", "zh").
  std::string languageCode() const {
    // The app:: prefix is needed: inside the class the bare name finds this member, which hides
    // the free function and takes no argument.
    return std::string(app::languageCode(_settings.currentLocale()));
  }

  // Getters differ only in the accessor they name. Two calls made around a language change can
  // return different languages, so a caller that needs a consistent set has to read it again after
  // the change.
  std::string confirm() const { return read(&Section::confirm); }
  std::string select() const { return read(&Section::select); }
  std::string preview() const { return read(&Section::preview); }
  std::string emptyList() const { return read(&Section::emptyList); }
  std::string loadFailed() const { return read(&Section::loadFailed); }
  std::string unSupportedAssetType() const { return read(&Section::unSupportedAssetType); }
  std::string accessiblePathName() const { return read(&Section::accessiblePathName); }
  std::string accessAllTip() const { return read(&Section::accessAllTip); }
  std::string accessLimitedAssets() const { return read(&Section::accessLimitedAssets); }
  std::string changeAccessibleLimitedAssets() const {
    return read(&Section::changeAccessibleLimitedAssets);
  }
  std::string viewingLimitedAssetsTip() const { return read(&Section::viewingLimitedAssetsTip); }
  std::string unableToAccessAll() const { return read(&Section::unableToAccessAll); }
  std::string goToSystemSettings() const { return read(&Section::goToSystemSettings); }
  std::string gifIndicator() const { return read(&Section::gifIndicator); }
  std::string sActionPlayHint() const { return read(&Section::sActionPlayHint); }
  std::string sActionPreviewHint() const { return read(&Section::sActionPreviewHint); }
  std::string sActionSelectHint() const { return read(&Section::sActionSelectHint); }
  std::string sActionSwitchPathLabel() const { return read(&Section::sActionSwitchPathLabel); }
  std::string sNameDurationLabel() const { return read(&Section::sNameDurationLabel); }
  std::string sTypeAudioLabel() const { return read(&Section::sTypeAudioLabel); }
  std::string sTypeImageLabel() const { return read(&Section::sTypeImageLabel); }
  std::string sTypeVideoLabel() const { return read(&Section::sTypeVideoLabel); }
  std::string sTypeOtherLabel() const { return read(&Section::sTypeOtherLabel); }
  std::string sUnitAssetCountLabel() const { return read(&Section::sUnitAssetCountLabel); }

 private:
  using Section = i18n::TranslationsAssetPickerEn;

  // The key is a pointer to a member function, not a text, so it can be applied to whichever table
  // is current. After setLocale(AppLocale::de), confirm() calls the same accessor on the German
  // table. The returned view is copied so that the caller's string does not depend on the table's
  // storage.
  std::string read(std::string_view (Section::*key)() const) const {
    return std::string((_settings.current().assetPicker.*key)());
  }

  // Being a reference, this cannot be rebound, so the delegate can be copied but not assigned.
  const LocaleSettings& _settings;
};

}  // namespace zt::app
