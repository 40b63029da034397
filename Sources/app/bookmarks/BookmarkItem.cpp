/*
 * Fills an item's missing side through FolderBookmark when it is first asked for. The result is
 * stored in the item only when the data is non-empty or the URL valid, so each accessor returns
 * the cached side without another call from then on.
 */
#include "app/bookmarks/BookmarkItem.h"

#include "platform/base/Log.h"
#include "platform/files/FolderBookmark.h"

std::shared_ptr<BookmarkItem> BookmarkItem::withBookmarkData(const QByteArray& data)
{
    if (data.isEmpty())
        return nullptr;
    std::shared_ptr<BookmarkItem> item(new BookmarkItem);
    item->m_data = data;
    return item;
}

std::shared_ptr<BookmarkItem> BookmarkItem::withURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return nullptr;
    std::shared_ptr<BookmarkItem> item(new BookmarkItem);
    item->m_url = url;
    return item;
}

QByteArray BookmarkItem::bookmarkData()
{
    if (!m_data.isEmpty())
        return m_data;
    // This cannot fire for items from the factories: an item without data was made from a file
    // URL.
    Q_ASSERT_X(m_url.isValid(), "BookmarkItem", "Can not create bookmark data without a URL");
    Error error;
    const QByteArray data = FolderBookmark::bookmarkDataForURL(m_url, &error);
    // On failure m_data stays empty, so the returned value is empty and the next call tries again.
    if (data.isEmpty())
        OVLogError("Could not create bookmark data from URL %@: %@", m_url, error);
    else
        m_data = data;
    return m_data;
}

QUrl BookmarkItem::URL()
{
    if (m_url.isValid())
        return m_url;
    Q_ASSERT_X(!m_data.isEmpty(), "BookmarkItem", "Can not create a URL without bookmark data");
    Error error;
    // Staleness is not asked: the stored data stays byte for byte as it was read.
    const QUrl url = FolderBookmark::URLByResolvingBookmarkData(m_data, nullptr, &error);
    if (!url.isValid())
        OVLogError("Could not resolve bookmark data: %@", error);
    else
        m_url = url;
    return m_url;
}

QString BookmarkItem::description() const
{
    // Shows "(none)" for an unresolved URL and only the byte count of the data, never its
    // contents.
    return ovFormat("<BookmarkItem url: %@, data: %@ bytes>", m_url.isValid() ? m_url.toString() : QStringLiteral("(none)"),
                    qlonglong(m_data.size()));
}
