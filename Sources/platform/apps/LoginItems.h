#pragma once

#include "platform/base/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// One entry of the user's login items: an XDG autostart desktop entry.
struct LoginItem {
    QString entryPath;    // the .desktop file
    QString displayName;  // its Name, else the file's base name
    bool hidden = false;  // Hidden=true: the desktop treats the entry as deleted
};

// The user's login items (the session login-items list's role): the desktop entries of
// ${XDG_CONFIG_HOME:-~/.config}/autostart, in file-name order. An entry resolves through
// the program of its Exec line; a program inside a bundle tree (X.app/Contents/MacOS/x)
// stands for its bundle, three levels above it.
class LoginItems {
public:
    explicit LoginItems(QString folder = defaultFolder());
    static QString defaultFolder();
    const QString& folder() const { return m_folder; }

    // The entries as they are now.
    QList<LoginItem> snapshot() const;

    // 0 with the file URL of the item's bundle (or program); else a status: ENOENT for a
    // program that is not there, EINVAL for an entry without a usable Exec line, EIO for an
    // entry that cannot be read.
    int resolve(const LoginItem& item, QUrl* url) const;
    // Removes the entry; 0 or the errno of the failure.
    int remove(const LoginItem& item) const;
    // Writes a new entry, last in the list, that starts `arguments` (program first) with its
    // Exec quoted by the Desktop Entry rules. The file is `<stem>.desktop`, or
    // `<stem>-<n>.desktop` when that name is taken. Nothing on failure (with the error).
    std::optional<LoginItem> insertLast(const QString& stem, const QString& displayName,
                                        const QStringList& arguments, Error* error = nullptr) const;

private:
    QString m_folder;
};
