#pragma once

#include "app/bookmarks/BookmarkItem.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

class UserDefaults;

inline const QString FavoriteFolderBookmarksKey = QStringLiteral("favoriteFolderBookmarks");

// The ordered list of favourite folders stored under one defaults key as an array of
// bookmark data. Every user builds its own instance from the stored value; instances share
// nothing, so a change reaches another instance when that one is made or reloaded. Main
// thread only.
class UserDefaultBookmarks {
public:
    // Loads the list stored under the key (the standard user defaults unless given).
    explicit UserDefaultBookmarks(const QString& preferenceKey, UserDefaults* defaults = nullptr);

    const QString& preferenceKey() const { return m_preferenceKey; }
    const QList<BookmarkItemPtr>& bookmarkItems() const { return m_items; }

    // Resolvable or not.
    qsizetype count() const { return m_items.size(); }
    BookmarkItemPtr bookmarkItemAtIndex(qsizetype index) const { return m_items.value(index); }
    // The folders in list order, without the items that cannot be resolved.
    QList<QUrl> URLs() const;
    // Whether a resolvable item names the same path (compared exactly, after dropping a
    // trailing slash).
    bool containsURL(const QUrl& url) const;

    // The changing operations write the list.
    void insertURL(const QUrl& url, qsizetype index);
    void removeBookmarkItemsAtIndexes(const QSet<qsizetype>& indexes);
    // The items end up together, in their relative order, just above the item that stood at
    // `toIndex` before the move (at the end for count()).
    void moveBookmarkItemsAtIndexes(const QSet<qsizetype>& indexes, qsizetype toIndex);
    void save();
    // Reads the stored list again when it is not the one held (a reset, another program, a
    // hand-edited file), so that the next change is made to it; true when the list changed.
    bool reloadIfChanged();

private:
    UserDefaults& defaults() const;

    QString m_preferenceKey;
    UserDefaults* m_defaults;
    QList<BookmarkItemPtr> m_items;
};
