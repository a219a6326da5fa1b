#pragma once
// The pages the settings screen pushes over its window: each has a bar with a back button and
// its title, and a centred column of limited width.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/locale/app_locale.h"
#include "common/util/network_interfaces.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace zt::app {

class SettingsTabBridge;

// A page frame: back button, title, then `content` centred at most maxWidth wide.
QWidget* basicPage(const QString& title, QWidget* content, int maxWidth,
                   std::function<void()> onBack, QWidget* parent);

// The name a language is shown under: its own `locale` text once its table is built,
// "Loading" before.
QString humanName(AppLocale locale);

// The device-language row, then the 26 languages in the page's order; none is the device row.
const std::vector<std::optional<AppLocale>>& languagePageRows();

class LanguagePage : public QWidget {
  Q_OBJECT
 public:
  LanguagePage(SettingsTabBridge& bridge, std::function<void()> onBack, QWidget* parent);
  // Builds every language's table, then shows each row under its own name.
  void loadAll();
  void choose(std::optional<AppLocale> locale);
  QStringList rowNames() const;
  // The row showing the check mark, -1 when none does.
  int checkedRow() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  SettingsTabBridge& _bridge;
  std::function<void()> _onBack;
  QWidget* _content = nullptr;
};

// Which of the two lists the page edits, and its rows.
struct InterfaceFilterView {
  bool whitelist = false;
  bool blacklist = false;
  std::vector<std::string> patterns;  // the allow list when stored, else the block list
};

InterfaceFilterView interfaceFilterView(const std::optional<std::vector<std::string>>& whitelist,
                                        const std::optional<std::vector<std::string>>& blacklist);

class NetworkInterfacesPage : public QWidget {
  Q_OBJECT
 public:
  NetworkInterfacesPage(SettingsTabBridge& bridge, std::function<void()> onBack, QWidget* parent);

  void setWhitelist(bool on);
  void setBlacklist(bool on);
  void editPattern(int index, const QString& text);
  void clearPattern(int index);
  void addPattern();
  const std::vector<common::NetworkInterface>& preview() const { return _preview; }
  // Per preview card: whether it is shown struck through.
  std::vector<bool> ignoredCards() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void refresh();
  void store(std::optional<std::vector<std::string>> list);

  SettingsTabBridge& _bridge;
  std::function<void()> _onBack;
  std::vector<common::NetworkInterface> _preview;
  QWidget* _content = nullptr;
  QWidget* _cards = nullptr;
  QVBoxLayout* _patternRows = nullptr;
  QCheckBox* _white = nullptr;
  QCheckBox* _black = nullptr;
  QWidget* _example = nullptr;
  InterfaceFilterView _shown;
};

QWidget* makeAboutPage(std::function<void()> onBack, QWidget* parent);
QWidget* makeContactInfoPage(std::function<void()> onBack, QWidget* parent);
QWidget* makePrivacyPolicyPage(std::function<void()> onBack, QWidget* parent);

// The about page's description (Chinese in the Chinese locales).
QString aboutDescription();

}  // namespace zt::app
