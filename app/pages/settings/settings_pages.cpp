/*
 * Builds the pages the settings screen opens: language choice, network interface filter, about,
 * contact and privacy. basicPage gives them one common frame of bar, back button and centred
 * scrolling content. The language and interface pages treat the bridge's settings as the truth: a
 * click goes to the bridge, and its changed signal makes them read the stored settings again. They
 * also rebuild on a language change, because their texts are set while the widgets are made. The
 * three text pages are assembled once by plain functions and have no such refresh.
 */
#include "app/pages/settings/settings_pages.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/pages/settings/settings_rows.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/settings_texts.h"
#include "app/widget/shell_icons.h"
#include "app/widget/start_aligned_label.h"
#include "app/widget/zentrove_logo.h"

namespace zt::app {

namespace {

// Upper limit in pixels for the content column, passed to basicPage; in a narrower window the
// column shrinks.
constexpr int kPageWidth = 600;
constexpr int kContactPageWidth = 760;

QLabel* boldLabel(const QString& text, QWidget* parent, double scale = 1.0) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

// Body text wraps to the column's width and can be selected with the mouse, so a value on the
// contact page can be copied.
QLabel* paragraph(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// Stacks a bar and a line over a scroll area that takes the remaining height, so the back button
// stays in view while the content scrolls. The content is moved into the scroll area: callers
// create it without a parent, and it is deleted with the page. The caller places the returned
// page, and may replace its object name.
QWidget* basicPage(const QString& title, QWidget* content, int maxWidth,
                   std::function<void()> onBack, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("settingsSubPage"));
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(page);
  bar->setObjectName(QStringLiteral("appBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, 16, 8);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("backButton"));
  back->setAutoRaise(true);
  back->setIcon(page->style()->standardIcon(QStyle::SP_ArrowBack));
  back->setIconSize(QSize(20, 20));
  // The callback is moved into the click handler and lives as long as that connection; an empty
  // one makes the button do nothing.
  QObject::connect(back, &QToolButton::clicked, page, [onBack = std::move(onBack)] {
    if (onBack) onBack();
  });
  row->addWidget(back);
  auto* heading = boldLabel(title, bar, 1.2);
  heading->setObjectName(QStringLiteral("pageTitle"));
  row->addWidget(heading, 1);
  column->addWidget(bar);
  auto* line = new QFrame(page);
  line->setFrameShape(QFrame::HLine);
  column->addWidget(line);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the holder follow the viewport's width, which the wrapping labels need to fit their lines
  // to the window.
  scroll->setWidgetResizable(true);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(16, 16, 16, 16);
  centre->addStretch(1);
  content->setParent(holder);
  // The cap and the 1:100:1 stretches work together. In a viewport 1000 wide, 968 remain inside
  // the margins; the content stops at 600 and the two stretches share the rest, about 184 each. In
  // one 400 wide the cap is not reached and the content gets nearly all of the 368.
  content->setMaximumWidth(maxWidth);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centre->addWidget(content, 100);
  centre->addStretch(1);
  scroll->setWidget(holder);
  column->addWidget(scroll, 1);
  return page;
}

// ----- Language page

QString humanName(AppLocale locale) {
  LocaleSettings& locales = LocaleSettings::instance();
  // A language's own name comes from its built translations, so one not built yet shows a
  // placeholder until loadAll has run and the rows are made again.
  if (!locales.isBuilt(locale)) return QStringLiteral("Loading");
  return q(locales.translations(locale).locale());
}

// Row order of the language page, made on the first call and shared afterwards. Row 0 is nullopt,
// the system language; en is row 1 and zhCn row 2. checkedRow answers an index into this list.
const std::vector<std::optional<AppLocale>>& languagePageRows() {
  using L = AppLocale;
  static const std::vector<std::optional<AppLocale>> rows{
      std::nullopt, L::en, L::zhCn, L::zhTw, L::zhHk, L::esEs, L::ptBr, L::ptPt, L::fr,
      L::de,        L::ru, L::ja,   L::ko,   L::ar,   L::hi,   L::bn,   L::id,   L::tr,
      L::vi,        L::ur, L::th,   L::it,   L::nl,   L::pl,   L::uk,   L::fa,   L::ms};
  return rows;
}

LanguagePage::LanguagePage(SettingsTabBridge& bridge, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), _bridge(bridge), _onBack(std::move(onBack)) {
  setObjectName(QStringLiteral("languagePage"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  connect(&_bridge, &SettingsTabBridge::changed, this, &LanguagePage::rebuild);
  rebuild();
  // Runs once control is back in the event loop, so the page is set up with placeholder names
  // before the work of building the locales begins. With this as context, the call is dropped if
  // the page is gone by then.
  QTimer::singleShot(0, this, &LanguagePage::loadAll);
}

void LanguagePage::loadAll() {
  LocaleSettings& locales = LocaleSettings::instance();
  for (const AppLocaleInfo& info : kAppLocales) locales.ensureBuilt(info.value);
  rebuild();
}

// nullopt clears the stored locale, which selects the system row. Otherwise the stored text is the
// same languageTag that rebuild compares with to mark the chosen row.
void LanguagePage::choose(std::optional<AppLocale> locale) {
  _bridge.setLocale(locale ? std::optional<std::string>(languageTag(*locale)) : std::nullopt);
}

void LanguagePage::rebuild() {
  if (_content) {
    // A rebuild can start from a click on a row of the old content, so that content is hidden now
    // and deleted later from the event loop. Deleting it here could destroy the button whose click
    // is still being handled. While hidden it takes no room in the layout beside its successor.
    _content->hide();
    _content->deleteLater();
  }
  auto* rows = new QWidget;
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const std::optional<std::string>& stored = _bridge.vm().settings.locale;
  for (const std::optional<AppLocale>& locale : languagePageRows()) {
    auto* row = new QPushButton(rows);
    row->setObjectName(QStringLiteral("languageRow"));
    row->setFlat(true);
    styleAsTextButton(row);
    row->setMinimumHeight(44);
    const QString name =
        locale ? humanName(*locale) : q(t().settingsTab.general.languageOptions.system());
    // The button has no text of its own, as the name is drawn by a child label. The property
    // serves rowNames, the accessible name serves screen readers.
    row->setProperty("languageName", name);
    row->setAccessibleName(name);
    // With nothing stored the system row is marked. A stored tag marks the row with an equal tag;
    // one that matches no row leaves the page without a mark.
    const bool chosen = locale ? stored == languageTag(*locale) : !stored.has_value();
    row->setProperty("chosen", chosen);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 0, 16, 0);
    auto* label = new QLabel(name, row);
    // Presses on the text go straight to the button underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    alignAtLayoutStart(label);
    // The page's text colour, not the button's (which the program's style makes light).
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(palette().color(QPalette::WindowText).name()));
    line->addWidget(label, 1);
    if (chosen) {
      auto* check = new QLabel(row);
      check->setObjectName(QStringLiteral("chosenMark"));
      check->setPixmap(shellIcon(ShellIcon::check, QColor(0xFF2E7D32), 20).pixmap(20, 20));
      check->setAttribute(Qt::WA_TransparentForMouseEvents);
      line->addWidget(check);
    }
    // The locale is captured by value, since the click comes after the loop has ended.
    connect(row, &QPushButton::clicked, this, [this, locale] { choose(locale); });
    column->addWidget(row);
  }
  // _onBack is copied rather than moved, because a later rebuild has to hand it to a new page
  // again.
  QWidget* page = basicPage(q(t().sendTab.selection.title()), rows, kPageWidth, _onBack, this);
  layout()->addWidget(page);
  _content = page;
}

QStringList LanguagePage::rowNames() const {
  QStringList names;
  if (!_content) return names;
  // Searches under _content only, so the rows of a replaced page still awaiting deletion are not
  // listed twice.
  for (auto* row : _content->findChildren<QPushButton*>(QStringLiteral("languageRow")))
    names << row->property("languageName").toString();
  return names;
}

// The rows are children of one widget in the order they were made, so the index found here agrees
// with languagePageRows. The answer is -1 when no row carries the mark.
int LanguagePage::checkedRow() const {
  if (!_content) return -1;
  const auto rows = _content->findChildren<QPushButton*>(QStringLiteral("languageRow"));
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i]->property("chosen").toBool()) return i;
  return -1;
}

void LanguagePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// ----- Network interfaces page

InterfaceFilterView interfaceFilterView(const std::optional<std::vector<std::string>>& whitelist,
                                        const std::optional<std::vector<std::string>>& blacklist) {
  // Both flags can be true at once, for instance while setWhitelist has stored its list and not
  // yet cleared the other. The patterns then come from the whitelist, which is also the list that
  // store writes to: whitelist {a} with blacklist {b} shows {a}. A list that is present but empty
  // still counts as switched on.
  InterfaceFilterView view;
  view.whitelist = whitelist.has_value();
  view.blacklist = blacklist.has_value();
  if (whitelist)
    view.patterns = *whitelist;
  else if (blacklist)
    view.patterns = *blacklist;
  return view;
}

NetworkInterfacesPage::NetworkInterfacesPage(SettingsTabBridge& bridge,
                                             std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), _bridge(bridge), _onBack(std::move(onBack)) {
  setObjectName(QStringLiteral("networkInterfacesPage"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  connect(&_bridge, &SettingsTabBridge::changed, this, &NetworkInterfacesPage::refresh);
  // Makes the controls before anything can call refresh, which uses them without a null check.
  // Until the interfaces are listed the page shows no cards.
  rebuild();
  // The answer may come after the page has been closed, so the callback holds a guarded pointer
  // and drops a late result.
  QPointer<NetworkInterfacesPage> self(this);
  _bridge.listInterfaces([self](std::vector<common::NetworkInterface> found) {
    if (!self) return;
    self->_preview = std::move(found);
    self->rebuild();
  });
}

// Writes to the list the shown patterns came from: the whitelist if one is stored, else the
// blacklist. nullopt switches that list off.
void NetworkInterfacesPage::store(std::optional<std::vector<std::string>> list) {
  const SettingsState& s = _bridge.vm().settings;
  if (s.networkWhitelist)
    _bridge.setNetworkWhitelist(std::move(list));
  else
    _bridge.setNetworkBlacklist(std::move(list));
}

// Switching on carries over the patterns shown, so a blacklist of 10.0.0.* becomes a whitelist of
// 10.0.0.*. Switching off drops the list together with its patterns.
void NetworkInterfacesPage::setWhitelist(bool on) {
  if (!on) {
    _bridge.setNetworkWhitelist(std::nullopt);
    return;
  }
  const InterfaceFilterView view = interfaceFilterView(_bridge.vm().settings.networkWhitelist,
                                                       _bridge.vm().settings.networkBlacklist);
  // With nothing to carry over, the list starts with one blank entry, so that refresh has a row to
  // show and the user a field to type in.
  std::vector<std::string> patterns =
      view.patterns.empty() ? std::vector<std::string>{""} : view.patterns;
  QPointer<NetworkInterfacesPage> self(this);
  // The blacklist is cleared only after the whitelist was stored without an error. Cleared first,
  // a failed store would leave neither filter in place.
  _bridge.setNetworkWhitelist(patterns, [self](std::optional<std::string> error) {
    if (self && !error) self->_bridge.setNetworkBlacklist(std::nullopt);
  });
}

// Mirror of setWhitelist: the patterns shown are stored as the blacklist, and only its success
// clears the whitelist.
void NetworkInterfacesPage::setBlacklist(bool on) {
  if (!on) {
    _bridge.setNetworkBlacklist(std::nullopt);
    return;
  }
  const InterfaceFilterView view = interfaceFilterView(_bridge.vm().settings.networkWhitelist,
                                                       _bridge.vm().settings.networkBlacklist);
  std::vector<std::string> patterns =
      view.patterns.empty() ? std::vector<std::string>{""} : view.patterns;
  QPointer<NetworkInterfacesPage> self(this);
  _bridge.setNetworkBlacklist(patterns, [self](std::optional<std::string> error) {
    if (self && !error) self->_bridge.setNetworkWhitelist(std::nullopt);
  });
}

// Runs on every change the user types, with the index of the row. The whole list is stored each
// time, with just this entry replaced; an index outside the shown list is ignored.
void NetworkInterfacesPage::editPattern(int index, const QString& text) {
  std::vector<std::string> patterns = _shown.patterns;
  if (index < 0 || index >= int(patterns.size())) return;
  patterns[index] = text.toStdString();
  _shown.patterns = patterns;  // the next edit builds on this one, stored or not yet
  store(patterns);
}

// Removing the only pattern stores nullopt instead of an empty list, so the filter is switched off
// rather than left on with no rows. Otherwise the entry is cut out: {a, b, c} with index 1 becomes
// {a, c}.
void NetworkInterfacesPage::clearPattern(int index) {
  std::vector<std::string> patterns = _shown.patterns;
  if (index < 0 || index >= int(patterns.size())) return;
  if (patterns.size() == 1) {
    store(std::nullopt);
    return;
  }
  patterns.erase(patterns.begin() + index);
  store(patterns);
}

// Stores the list with a blank entry at its end. The new field is not made here; it appears when
// refresh finds one stored pattern more than there are fields.
void NetworkInterfacesPage::addPattern() {
  std::vector<std::string> patterns = _shown.patterns;
  patterns.emplace_back();
  store(patterns);
}

// One flag for each entry of _preview, in the same order, as refresh pairs the two by index. The
// flags come from the stored lists and not from _shown.
std::vector<bool> NetworkInterfacesPage::ignoredCards() const {
  const SettingsState& s = _bridge.vm().settings;
  std::vector<bool> out;
  for (const auto& i : _preview)
    out.push_back(common::isNetworkIgnoredRaw(i.addresses, s.networkBlacklist, s.networkWhitelist));
  return out;
}

// Makes fresh controls, points _cards, _white, _black, _patternRows and _example at them, and lets
// refresh fill them. It is needed when the texts or the found interfaces change. A change of the
// stored lists goes through refresh alone, which can leave a field being typed in untouched.
void NetworkInterfacesPage::rebuild() {
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  const auto& texts = t().networkInterfacesPage;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* info = paragraph(q(texts.info()), body);
  info->setAlignment(Qt::AlignCenter);
  column->addWidget(info);
  column->addWidget(boldLabel(q(texts.preview()), body));
  auto* strip = new QScrollArea(body);
  strip->setObjectName(QStringLiteral("previewStrip"));
  strip->setFrameShape(QFrame::NoFrame);
  strip->setWidgetResizable(true);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setFixedHeight(120);
  _cards = new QWidget(strip);
  new QHBoxLayout(_cards);
  _cards->layout()->setContentsMargins(0, 0, 0, 0);
  strip->setWidget(_cards);
  column->addWidget(strip);
  auto* boxes = new QHBoxLayout;
  _white = new QCheckBox(q(texts.whitelist()), body);
  _white->setObjectName(QStringLiteral("whitelistBox"));
  _black = new QCheckBox(q(texts.blacklist()), body);
  _black->setObjectName(QStringLiteral("blacklistBox"));
  // clicked comes from the user and not from setChecked, so refresh can set both boxes without
  // storing anything.
  connect(_white, &QCheckBox::clicked, this, &NetworkInterfacesPage::setWhitelist);
  connect(_black, &QCheckBox::clicked, this, &NetworkInterfacesPage::setBlacklist);
  boxes->addWidget(_white);
  boxes->addWidget(_black);
  boxes->addStretch(1);
  column->addLayout(boxes);
  _patternRows = new QVBoxLayout;
  column->addLayout(_patternRows);
  _example = new QWidget(body);
  auto* exampleRow = new QHBoxLayout(_example);
  exampleRow->setContentsMargins(0, 0, 0, 0);
  exampleRow->addWidget(
      paragraph(q(t().general.example()) + QStringLiteral(":\n123.123.123.123\n123.123.123.*"),
                _example),
      1);
  auto* add = new QPushButton(q(t().general.add()), _example);
  add->setObjectName(QStringLiteral("addPatternButton"));
  add->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  connect(add, &QPushButton::clicked, this, &NetworkInterfacesPage::addPattern);
  exampleRow->addWidget(add, 0, Qt::AlignTop);
  column->addWidget(_example);
  column->addStretch(1);
  QWidget* page = basicPage(q(texts.title()), body, kPageWidth, _onBack, this);
  layout()->addWidget(page);
  // Has to be set before refresh runs, which looks for the pattern fields under _content. There it
  // finds none yet and so makes a row for each stored pattern.
  _content = page;
  refresh();
}

// Brings the existing controls into line with the stored lists, at the end of rebuild and on the
// bridge's changed signal.
void NetworkInterfacesPage::refresh() {
  const SettingsState& s = _bridge.vm().settings;
  const InterfaceFilterView view = interfaceFilterView(s.networkWhitelist, s.networkBlacklist);
  _white->setChecked(view.whitelist);
  _black->setChecked(view.blacklist);
  _example->setVisible(view.whitelist || view.blacklist);

  // Preview cards, struck through where the stored lists ignore the interface.
  QLayout* cards = _cards->layout();
  // Empties the strip, its closing stretch included. A stretch has no widget, and deleting null
  // does nothing.
  while (QLayoutItem* item = cards->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::vector<bool> ignored = ignoredCards();
  for (std::size_t i = 0; i < _preview.size(); ++i) {
    auto* card = new QFrame(_cards);
    card->setObjectName(QStringLiteral("interfaceCard"));
    card->setProperty("ignored", bool(ignored[i]));
    card->setStyleSheet(
        QStringLiteral("#interfaceCard { border: 1px solid palette(mid); border-radius: 10px; }"));
    auto* lines = new QVBoxLayout(card);
    lines->setSpacing(2);
    // The first line is the number, counted from 1, and the name: entry 0 called eth0 reads "[#1]
    // eth0". The addresses follow, one to a line, and only the first line is bold.
    QStringList texts{QStringLiteral("[#%1] %2").arg(i + 1).arg(q(_preview[i].name))};
    for (const auto& a : _preview[i].addresses) texts << q(a);
    for (int n = 0; n < texts.size(); ++n) {
      auto* line = new QLabel(texts[n], card);
      QFont font = line->font();
      font.setBold(n == 0);
      font.setStrikeOut(ignored[i]);
      line->setFont(font);
      if (ignored[i]) line->setStyleSheet(QStringLiteral("color: grey;"));
      lines->addWidget(line);
    }
    lines->addStretch(1);
    cards->addWidget(card);
  }
  // The cast holds because rebuild gives _cards a QHBoxLayout. The stretch keeps the cards
  // together at the start of the strip.
  static_cast<QHBoxLayout*>(cards)->addStretch(1);

  // Rows are made again only when their number changes; a field being typed in keeps its
  // focus and its text, the others follow the stored list.
  // Only the rows of the page shown: a page being replaced still holds its old ones.
  const auto fields = _content->findChildren<QLineEdit*>(QStringLiteral("patternField"));
  // After addPattern one field may face two stored patterns, so the rows are made again. After an
  // edit the counts are equal, and only the texts are compared.
  if (fields.size() != qsizetype(view.patterns.size())) {
    while (QLayoutItem* item = _patternRows->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (std::size_t i = 0; i < view.patterns.size(); ++i) {
      auto* field = new QLineEdit(q(view.patterns[i]));
      field->setObjectName(QStringLiteral("patternField"));
      QAction* clear = field->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                        QLineEdit::TrailingPosition);
      clear->setObjectName(QStringLiteral("clearPattern"));
      // The index is fixed when the row is made. It stays right because a change in the number of
      // patterns replaces all the rows.
      const int index = int(i);
      connect(clear, &QAction::triggered, this, [this, index] { clearPattern(index); });
      // textEdited reports the user's typing but not setText, so following the stored list below
      // does not store it again.
      connect(field, &QLineEdit::textEdited, this,
              [this, index](const QString& text) { editPattern(index, text); });
      _patternRows->addWidget(field);
    }
  } else {
    for (qsizetype i = 0; i < fields.size(); ++i)
      if (!fields[i]->hasFocus() && fields[i]->text() != q(view.patterns[i]))
        fields[i]->setText(q(view.patterns[i]));
  }
  // editPattern, clearPattern and addPattern start from this copy.
  _shown = view;
}

void NetworkInterfacesPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// ----- About, contact and privacy pages

QString aboutDescription() {
  return byLanguage(
      "Zentrove is a cross-platform tool for communicating and sharing on your local network, "
      "made for Windows, Android, iOS, macOS and Linux. It finds nearby devices on its own, "
      "sends files straight from one device to another, and brings text chat, pictures and "
      "videos, voice calls, chat archives you can export and import, avatars and profiles that "
      "stay in sync, several incoming transfers at once and previews of shared media. It works "
      "local-first: no public cloud storage, nothing complicated to set up. It fits the home, "
      "the office, the lab and anywhere several devices work side by side.",
      "Zentrove 是一款跨平台的局域网通信与传输工具，支持 Windows、Android、iOS、macOS 和 "
      "Linux。它能自动发现附近的设备，在设备之间直接分享文件，并提供文字聊天、图片与视频互传、"
      "语音通话、聊天记录的导出与导入、头像与资料同步、多个传入传输同时进行以及媒体预览。"
      "它以本地优先的方式工作，不依赖公共云存储，也无需复杂的设置，适合家庭、办公室、实验室"
      "以及多设备协同的各种场景。");
}

QWidget* makeAboutPage(std::function<void()> onBack, QWidget* parent) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(16);
  column->addWidget(new ZentroveLogo(body), 0, Qt::AlignHCenter);
  auto* version = new QLabel(QStringLiteral("Version 1.0.0"), body);
  version->setAlignment(Qt::AlignCenter);
  column->addWidget(version);
  auto* box = new QFrame(body);
  box->setObjectName(QStringLiteral("aboutBox"));
  box->setStyleSheet(
      QStringLiteral("#aboutBox { border-radius: 12px; background: rgba(100, 120, 200, 28); }"));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(16, 16, 16, 16);
  auto* description = paragraph(aboutDescription(), box);
  description->setObjectName(QStringLiteral("aboutDescription"));
  boxColumn->addWidget(description);
  column->addWidget(box);
  column->addStretch(1);
  QWidget* page = basicPage(q(t().aboutPage.title()), body, kPageWidth, std::move(onBack), parent);
  // Replaces the general name set by basicPage, so the page can be found by its own.
  page->setObjectName(QStringLiteral("aboutPage"));
  return page;
}

// The maker's addresses are values of the deployment; an empty one leaves its item out.
#ifndef ZT_CONTACT_EMAIL
#define ZT_CONTACT_EMAIL ""
#endif
#ifndef ZT_CONTACT_WECHAT
#define ZT_CONTACT_WECHAT ""
#endif

QWidget* makeContactInfoPage(std::function<void()> onBack, QWidget* parent) {
  // Binds this page's section name, so the calls below give only the English and Chinese wording.
  auto text = [](const char* en, const char* zh) { return bySection("contactInfoPage", en, zh); };
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(12);
  column->addWidget(boldLabel(text("Contact Info", "联系方式"), body, 1.4));
  column->addWidget(paragraph(
      text("For product or support-related questions, you can contact us through the following "
           "channels.",
           "如需联系产品或支持相关问题，可通过以下方式联系我们。"),
      body));
  const std::pair<QString, QString> items[] = {
      {text("Email", "邮箱"), QString::fromUtf8(ZT_CONTACT_EMAIL)},
      {text("WeChat", "微信"), QString::fromUtf8(ZT_CONTACT_WECHAT)}};
  for (const auto& [label, value] : items) {
    if (value.isEmpty()) continue;
    auto* item = new QFrame(body);
    item->setObjectName(QStringLiteral("contactItem"));
    item->setStyleSheet(
        QStringLiteral("#contactItem { border: 1px solid palette(mid); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(item);
    QLabel* name = boldLabel(label, item);
    // The same width for both names lines the values up in one column.
    name->setFixedWidth(72);
    row->addWidget(name);
    row->addWidget(paragraph(value, item), 1);
    column->addWidget(item);
  }
  column->addStretch(1);
  QWidget* page = basicPage(text("Contact Info", "联系方式"), body, kContactPageWidth,
                            std::move(onBack), parent);
  page->setObjectName(QStringLiteral("contactInfoPage"));
  return page;
}

QWidget* makePrivacyPolicyPage(std::function<void()> onBack, QWidget* parent) {
  auto frame = [](const char* en, const char* zh) {
    return bySection("privacyPolicyPage", en, zh);
  };
  // The numbered parts use a section name of their own, apart from the title, date and
  // introduction that go through frame.
  auto section = [](const char* en, const char* zh) {
    return bySection("privacyPolicyPage.sections", en, zh);
  };
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(12);
  column->addWidget(boldLabel(frame("Privacy Policy", "隐私政策"), body, 1.4));
  column->addWidget(
      paragraph(frame("Last updated: March 25, 2026", "最后更新：2026 年 3 月 25 日"), body));
  column->addWidget(paragraph(
      frame("Zentrove is made for devices that talk to each other directly. This policy sets out "
            "what stays stored on your device, what may travel across the network, and what you "
            "control.",
            "Zentrove 为设备之间的直接通信而设计。本政策说明哪些数据保存在你的设备上、哪些数据可能"
            "通过网络传输，以及你拥有哪些控制权。"),
      body));
  // Title and text of one numbered part, each in English and Chinese; the loop below passes both
  // to section.
  struct Part {
    const char* titleEn;
    const char* titleZh;
    const char* textEn;
    const char* textZh;
  };
  const Part parts[] = {
      {"1. Data stored on your device", "1. 保存在你设备上的数据",
       "Your settings, favourites, receive history and chat archive stay on this device from one "
       "launch to the next. The chat archive is a file of its own and is encrypted. An archive "
       "you export is protected by the passphrase you choose.",
       "你的设置、收藏、接收记录和聊天归档会在每次启动之间保存在本设备上。聊天归档是一个单独的"
       "加密文件；你导出的归档由你设定的口令保护。"},
      {"2. Data exchanged over the network", "2. 通过网络交换的数据",
       "Discovery, sending files, chats and calls exchange only what is needed to connect: the "
       "device name and type, protocol capabilities, network address details, chat messages, "
       "file details, and the media streams of calls and screen sharing.",
       "设备发现、文件发送、聊天和通话只交换建立连接所需的最少信息：设备名称和类型、协议能力、"
       "网络地址信息、聊天消息、文件信息，以及通话和屏幕共享的媒体流。"},
      {"3. Signaling and relay services", "3. 信令与中继服务",
       "When you use features that rely on signaling, connection details may pass through the "
       "signaling service you configured, so that devices can find each other and agree on a "
       "connection. That service does not keep your chats.",
       "使用依赖信令的功能时，连接信息可能经过你配置的信令服务，以便设备相互发现并协商连接。"
       "该服务不会长期保存你的聊天内容。"},
      {"4. Security", "4. 安全性",
       "Local archives are encrypted, and transport is encrypted where you have it switched on. "
       "No software can promise perfect security; Zentrove keeps data on your devices by "
       "default and avoids central storage it does not need.",
       "本地归档经过加密，启用后传输也会加密。没有任何软件能保证绝对安全；Zentrove 默认将数据"
       "保留在你的设备上，并避免不必要的集中存储。"},
      {"5. Your controls", "5. 你的控制权",
       "You can change the device name, clear the receive history, export or import chat "
       "archives and delete local files whenever you like. Uninstalling removes local data the "
       "way your platform does.",
       "你可以随时修改设备名称、清除接收记录、导出或导入聊天归档以及删除本地文件。卸载时，"
       "本地数据会按照平台的方式被移除。"},
  };
  // The parts appear in array order. Their numbers are written into the titles, so inserting or
  // moving one means renumbering the titles in both languages.
  for (const Part& p : parts) {
    column->addWidget(boldLabel(section(p.titleEn, p.titleZh), body));
    column->addWidget(paragraph(section(p.textEn, p.textZh), body));
  }
  column->addStretch(1);
  QWidget* page =
      basicPage(frame("Privacy Policy", "隐私政策"), body, kPageWidth, std::move(onBack), parent);
  page->setObjectName(QStringLiteral("privacyPolicyPage"));
  return page;
}

}  // namespace zt::app
