#pragma once

#include <QString>
#include <QStringList>

// The XDG base-directory rules, in one place for every layer that stores or finds files (the
// settings, the desktop entries, the logs). A value that is not an absolute path is ignored,
// as the rules say, and its default is used instead. Read on every call: tests change the
// environment between cases.
namespace XdgBaseDirectories {

// $HOME when absolute, else the account's home folder; empty when neither is known.
QString homeFolder();
// $XDG_DATA_HOME, else <home>/.local/share; empty without a home folder.
QString dataHome();
// $XDG_CONFIG_HOME, else <home>/.config; empty without a home folder.
QString configHome();
// $XDG_DATA_DIRS (its absolute entries, cleaned), else /usr/local/share and /usr/share.
QStringList dataDirectories();
// $XDG_CONFIG_DIRS (its absolute entries, cleaned), else /etc/xdg.
QStringList configDirectories();
// $XDG_RUNTIME_DIR when absolute, else empty (the rules leave the fallback to the program).
QString runtimeDirectory();

} // namespace XdgBaseDirectories
