/*
 * Keeps an in-memory list of bookmark items mirrored to a defaults key. The constructor and
 * reloadIfChanged() read the stored array through itemsOf(). The changing operations edit the list
 * and then call save(), which writes the array back and drops items whose data cannot be made.
 * Comparison with the stored value uses only the items' data, while URLs() and containsURL()
 * resolve each item's URL and cache it in the shared item.
 */
#include "app/bookmarks/UserDefaultBookmarks.h"

#include "platform/base/Log.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <algorithm>

namespace {

// cleanPath also folds repeated separators and "." parts, so "/a//./b/" becomes "/a/b"; symbolic
// links and letter case are not resolved.
QString comparablePath(const QUrl& url)
{
    // Paths, not URL texts: "/a/b/" and "/a/b" name the same folder.
    return QDir::cleanPath(url.toLocalFile());
}

QList<BookmarkItemPtr> itemsOf(const QVariant& stored)
{
    QList<BookmarkItemPtr> items;
    // Anything but an array, including a missing key, loads as an empty list.
    if (stored.typeId() != QMetaType::QVariantList)
        return items;
    for (const QVariant& element : stored.toList()) {
        // Elements are resolved only when a URL is first asked for.
        BookmarkItemPtr item = element.typeId() == QMetaType::QByteArray ? BookmarkItem::withBookmarkData(element.toByteArray())
                                                                         : nullptr;
        // A non-data element or empty data is skipped; it stays in the stored value until the next
        // save() rewrites the array without it.
        if (!item) {
            OVLogError("Failed to load bookmark item from preferences");
            continue;
        }
        items.append(item);
    }
    return items;
}

} // namespace

UserDefaultBookmarks::UserDefaultBookmarks(const QString& preferenceKey, UserDefaults* defaults)
    : m_preferenceKey(preferenceKey), m_defaults(defaults)
{
    // m_defaults is already set by the initializer, so defaults() picks the given or the standard
    // defaults here.
    m_items = itemsOf(this->defaults().objectForKey(m_preferenceKey));
}

bool UserDefaultBookmarks::reloadIfChanged()
{
    const QVariant stored = defaults().objectForKey(m_preferenceKey);
    // Every held item has its data once the list was loaded or written.
    QVariantList held;
    for (const BookmarkItemPtr& item : std::as_const(m_items))
        held.append(item->internalBookmarkData());
    // A non-array stored value counts as unchanged only while nothing is held. A missing key with
    // an empty list returns false; a missing key with three items held reloads to an empty list.
    if (stored.typeId() == QMetaType::QVariantList ? stored.toList() == held : held.isEmpty())
        return false;
    m_items = itemsOf(stored);
    return true;
}

UserDefaults& UserDefaultBookmarks::defaults() const
{
    // A null pointer means the standard defaults, looked up again on every call.
    return m_defaults ? *m_defaults : UserDefaults::standardUserDefaults();
}

QList<QUrl> UserDefaultBookmarks::URLs() const
{
    QList<QUrl> urls;
    for (const BookmarkItemPtr& item : m_items) {
        // URL() resolves and caches inside the shared item, which is why this const method can
        // fill it in.
        const QUrl url = item->URL();
        if (url.isValid())
            urls.append(url);
        else
            OVLogError("Failed to get URL for bookmark %@", item->description());
    }
    return urls;
}

bool UserDefaultBookmarks::containsURL(const QUrl& url) const
{
    // A non-file URL can never match, since every item is compared by local path.
    if (!url.isLocalFile())
        return false;
    const QString path = comparablePath(url);
    for (const BookmarkItemPtr& item : m_items) {
        const QUrl itemURL = item->URL();
        if (itemURL.isLocalFile() && comparablePath(itemURL) == path)
            return true;
    }
    return false;
}

void UserDefaultBookmarks::insertURL(const QUrl& url, qsizetype index)
{
    BookmarkItemPtr item = BookmarkItem::withURL(url);
    if (!item)
        OVLogError("Failed to load bookmark %@", url);
    else
        m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), item);
    // save() runs even when the URL was refused, rewriting the unchanged list.
    save();
}

void UserDefaultBookmarks::removeBookmarkItemsAtIndexes(const QSet<qsizetype>& indexes)
{
    QList<qsizetype> sorted(indexes.begin(), indexes.end());
    // Removing from the highest index down keeps the lower indexes pointing at their items;
    // out-of-range indexes are skipped.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (qsizetype index : sorted) {
        if (index >= 0 && index < m_items.size())
            m_items.removeAt(index);
    }
    save();
}

void UserDefaultBookmarks::moveBookmarkItemsAtIndexes(const QSet<qsizetype>& indexes, qsizetype toIndex)
{
    if (indexes.isEmpty())
        return;
    QList<qsizetype> sorted;
    for (qsizetype index : indexes) {
        if (index >= 0 && index < m_items.size())
            sorted.append(index);
    }
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    // Example: items A B C D E, indexes {1,3}, toIndex 2, so insert is 2. D (3) is taken and put
    // at 2, giving A B D C E, and below becomes 1. B (1) lies before insert, so it is taken,
    // insert drops to 1 and B goes there, giving A B D C E with B and D just above C.
    qsizetype insert = std::clamp<qsizetype>(toIndex, 0, m_items.size());
    qsizetype below = 0;
    // From the highest index down, so that the indexes not yet moved stay valid.
    for (qsizetype index : sorted) {
        if (index >= insert) {
            // Each earlier move of this branch put one item at insert, below this index, shifting
            // it up by one; below counts those shifts.
            const BookmarkItemPtr item = m_items.takeAt(index + below);
            m_items.insert(insert, item);
            ++below;
        } else {
            const BookmarkItemPtr item = m_items.takeAt(index);
            // Taking an item from before insert shifts the target one place down.
            --insert;
            m_items.insert(insert, item);
        }
    }
    save();
}

void UserDefaultBookmarks::save()
{
    QVariantList array;
    QList<BookmarkItemPtr> kept;
    for (const BookmarkItemPtr& item : m_items) {
        // bookmarkData() makes data for items added by URL, so after a save every held item has
        // its data, which reloadIfChanged() relies on.
        const QByteArray data = item->bookmarkData();
        // A folder whose bookmark cannot be made (it was logged) is dropped from the list:
        // the stored array never holds a missing element.
        if (data.isEmpty())
            continue;
        array.append(data);
        kept.append(item);
    }
    m_items = kept;
    // The whole array is written each time, also when it is empty.
    defaults().setObject(array, m_preferenceKey);
}
