/*
 * Answers, for a language and a section path, whether that language has its own text for the
 * section. A path is first checked against the known sections, then a chain of tests runs from the
 * specific to the general and the first match decides. The answers are fixed in this code and not
 * read from the generated tables, so a change in what a language translates has to be made here as
 * well.
 */
#include "app/provider/locale/section_rule.h"

#include <algorithm>
#include <initializer_list>

namespace zt::app {
namespace {

using L = AppLocale;

bool oneOf(AppLocale locale, std::initializer_list<AppLocale> locales) {
  return std::find(locales.begin(), locales.end(), locale) != locales.end();
}

// Paths are compared whole, so a parent does not stand for its children: each nested section needs
// its own line. A path listed only in kChineseOnly would still answer false.
constexpr std::string_view kSections[] = {
    "general",
    "general.shortMessages",
    "sendTab",
    "sendTab.selection",
    "sendTab.picker",
    "settingsTab",
    "settingsTab.general",
    "settingsTab.general.sections",
    "settingsTab.general.brightnessOptions",
    "settingsTab.general.languageOptions",
    "settingsTab.receive",
    "settingsTab.receive.sections",
    "settingsTab.advanced",
    "settingsTab.advanced.sections",
    "settingsTab.network",
    "settingsTab.network.networkOptions",
    "settingsTab.other",
    "settingsTab.other.sections",
    "settingsTab.other.chatArchive",
    "privacyPolicyPage",
    "privacyPolicyPage.sections",
    "contactInfoPage",
    "networkInterfacesPage",
    "apkPickerPage",
    "receivePage",
    "receiveOptionsPage",
    "sendPage",
    "progressPage",
    "progressPage.total",
    "progressPage.total.title",
    "progressPage.remainingTime",
    "aboutPage",
    "aliasGenerator",
    "chatCall",
    "chatCall.shortMessages",
    "chatCall.floating",
    "chatCall.group",
    "chatCall.group.errors",
    "chatCall.status",
    "chatCall.quality",
    "chatCall.preview",
    "chatCall.picker",
    "chatCall.actions",
    "chatUi",
    "chatUi.group",
    "dialogs",
    "dialogs.cancelSession",
    "dialogs.cannotOpenFile",
    "dialogs.encryptionDisabledNotice",
    "dialogs.errorDialog",
    "dialogs.fileNameInput",
    "dialogs.messageInput",
    "dialogs.noPermission",
    "dialogs.pin",
    "dialogs.profileEditor",
    "dialogs.quickActions",
    "sanitization",
    "tray",
    "web",
    "assetPicker",
};

// Sections kept in English everywhere but simplified Chinese: they are read by one family of
// screens each.
constexpr std::string_view kChineseOnly[] = {
    "chatCall.actions",
    "chatCall.floating",
    "chatCall.group",
    "chatCall.group.errors",
    "chatCall.picker",
    "chatCall.preview",
    "chatCall.quality",
    "chatCall.status",
    "chatUi.group",
    "privacyPolicyPage",
    "privacyPolicyPage.sections",
    "contactInfoPage",
    "settingsTab.advanced",
    "settingsTab.advanced.sections",
    "settingsTab.general.sections",
    "settingsTab.other.chatArchive",
    "settingsTab.other.sections",
    "settingsTab.receive.sections",
};

// A list of exceptions: a language added to AppLocale counts as having the page until it is named
// here.
bool hasNetworkInterfacesPage(AppLocale l) {
  return !oneOf(l, {L::ja, L::ms, L::ptPt, L::th, L::ur, L::vi, L::zhHk});
}

bool hasChatCall(AppLocale l) {
  return !oneOf(l, {L::ms, L::nl, L::pl, L::uk});
}

// The reverse of the two rules above: a new language answers false until it is listed.
bool hasAliasGenerator(AppLocale l) {
  return oneOf(l, {L::ar, L::bn, L::fa, L::hi, L::ms, L::ptBr, L::ptPt, L::th, L::zhCn});
}

// Matches whole path segments: "chatCall.group" is under "chatCall", "chatCaller" is not. The
// index is in range because an equal path has already returned true, so a path that gets this far
// is longer than the prefix.
bool startsWith(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '.');
}

}  // namespace

bool translatesSection(AppLocale locale, std::string_view path) {
  if (std::find(std::begin(kSections), std::end(kSections), path) == std::end(kSections)) {
    return false;
  }
  if (locale == L::en) return true;
  // Has to run before the chatCall and chatUi test: German passes hasChatCall, yet
  // "chatCall.group" must be false for it while "chatCall" is true.
  if (std::find(std::begin(kChineseOnly), std::end(kChineseOnly), path) != std::end(kChineseOnly)) {
    return locale == L::zhCn;
  }
  // Simplified Chinese gets here too, so only English has this section.
  if (path == "progressPage.remainingTime") return false;
  if (path == "dialogs.pin") return locale != L::ptPt;
  // The first two paths lie outside chatCall but follow the same languages: Dutch has none of the
  // three.
  if (path == "dialogs.profileEditor" || path == "general.shortMessages" ||
      path == "chatCall.shortMessages") {
    return hasChatCall(locale);
  }
  if (path == "settingsTab.network.networkOptions") return hasNetworkInterfacesPage(locale);
  if (path == "networkInterfacesPage") return hasNetworkInterfacesPage(locale);
  if (startsWith(path, "aliasGenerator")) return hasAliasGenerator(locale);
  if (startsWith(path, "chatCall") || startsWith(path, "chatUi")) return hasChatCall(locale);
  return true;
}

}  // namespace zt::app
