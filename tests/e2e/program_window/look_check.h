#pragma once
// What a user can read in a window, judged from the window's own pixels: every shown text
// (labels, buttons, fields and their placeholders) that is on top at its place, the colour of
// its glyphs against the background around them (WCAG contrast), and English texts left in a
// language whose table translates them.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace zt::testing {

struct ShownText {
  QString text;
  QString where;  // class and object name, for the failure message
  double contrast = 21;
};

inline double relativeLuminance(QColor c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(QColor a, QColor b) {
  double la = relativeLuminance(a), lb = relativeLuminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// The most common colour of the area is its background; the pixel farthest from it in
// contrast is the glyphs' colour (anti-aliasing only brings pixels closer).
inline double textContrast(const QImage& area) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x) ++counts[area.pixel(x, y) | 0xFF000000u];
  if (counts.empty()) return 21;
  QRgb background = counts.begin()->first;
  for (const auto& [colour, n] : counts)
    if (n > counts[background]) background = colour;
  double best = 1;
  for (const auto& [colour, n] : counts)
    best = std::max(best, contrastRatio(QColor::fromRgb(colour), QColor::fromRgb(background)));
  return best;
}

inline QString shownTextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* field = qobject_cast<QLineEdit*>(w))
    return field->text().isEmpty() ? field->placeholderText() : field->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
    return edit->toPlainText().isEmpty() ? edit->placeholderText() : edit->toPlainText();
  return {};
}

// Texts on top at their middle in `window`, each with the contrast of its glyphs.
inline std::vector<ShownText> shownTexts(QWidget& window) {
  const QImage image = window.grab().toImage();
  const qreal scale = image.width() / qreal(std::max(1, window.width()));
  std::vector<ShownText> texts;
  const auto crop = [&](QRect rect) {
    return image.copy(QRect(rect.topLeft() * scale, rect.size() * scale));
  };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
    // Rows a delegate paints: each shown row with its display text.
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
      QAbstractItemModel* model = view->model();
      for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QRect cell = view->visualRect(index).intersected(view->viewport()->rect());
        if (cell.width() < 4 || cell.height() < 4) continue;
        const QRect rect(view->viewport()->mapTo(&window, cell.topLeft()), cell.size());
        const QWidget* top = window.childAt(rect.center());
        if (!top || (top != view->viewport() && !view->isAncestorOf(top))) continue;
        texts.push_back({index.data(Qt::DisplayRole).toString(),
                         QString::fromLatin1(view->metaObject()->className()) + QLatin1Char('#') +
                             view->objectName() + QStringLiteral(" row %1").arg(row),
                         textContrast(crop(rect.intersected(window.rect())))});
      }
    }
    const QString text = shownTextOf(w).trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('<'))) continue;
    const QRect rect(w->mapTo(&window, QPoint(0, 0)), w->size());
    const QWidget* top = window.childAt(rect.center());
    if (!top || (top != w && !w->isAncestorOf(top))) continue;  // covered by another screen
    const QRect visible = rect.intersected(window.rect());
    if (visible.width() < 4 || visible.height() < 4) continue;
    const QImage area = crop(visible);
    texts.push_back({text,
                     QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') +
                         w->objectName(),
                     textContrast(area)});
  }
  return texts;
}

// English values of the program's tables that the other table gives another text.
inline std::set<std::string> translatedEnglishTexts(const std::string& locale) {
  const auto load = [](const std::string& name) {
    std::ifstream in(std::filesystem::path(ZT_SOURCE_DIR) / "app" / "i18n" / (name + ".json"));
    return nlohmann::json::parse(in);
  };
  std::set<std::string> out;
  const std::function<void(const nlohmann::json&, const nlohmann::json&)> walk =
      [&](const nlohmann::json& en, const nlohmann::json& other) {
        for (auto it = en.begin(); it != en.end(); ++it) {
          if (!other.is_object() || !other.contains(it.key())) continue;
          const nlohmann::json& theirs = other.at(it.key());
          if (it->is_object())
            walk(*it, theirs);
          else if (it->is_string() && theirs.is_string() && *it != theirs &&
                   it->get<std::string>().find('{') == std::string::npos)
            out.insert(it->get<std::string>());
        }
      };
  walk(load("en"), load(locale));
  return out;
}

}  // namespace zt::testing
