#pragma once
// The few line icons of the chat shell, drawn in code in any colour (the program ships no
// icon set).

#include <QColor>
#include <QIcon>

namespace zt::app {

enum class ShellIcon {
  chats,
  contacts,
  folder,
  settings,
  search,
  close,
  call,
  more,
  emoji,
  attach,
  refresh,
  groupAdd,
  person,
  document,
  check,
  cross,
  back,
  send,
  chevron,
  plusCircle,
  image,
  movie,
  subject,
  android,
  pencil,
  bulb,
  undo,
  playCircle,
  contactCard,
  smartphone,
  computer,
  globe,
  terminal,
  server
};

QIcon shellIcon(ShellIcon icon, QColor color, int size = 24);

}  // namespace zt::app
