#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

// One favourite folder, held as bookmark data and as a URL. An item is made from one side;
// the other is made from it on first demand and then kept. A failed making is tried again
// at the next request, since nothing was kept.
class BookmarkItem {
public:
    // nullptr for empty data or a URL that is not a file URL: an item always has one side.
    static std::shared_ptr<BookmarkItem> withBookmarkData(const QByteArray& data);
    static std::shared_ptr<BookmarkItem> withURL(const QUrl& url);

    // The held data, made from the URL first when only the URL is held; empty on failure.
    QByteArray bookmarkData();
    // The held URL, resolved from the data first when only the data is held; empty on failure.
    QUrl URL();

    const QByteArray& internalBookmarkData() const { return m_data; }
    const QUrl& internalURL() const { return m_url; }
    QString description() const;

private:
    BookmarkItem() = default;

    QByteArray m_data;
    QUrl m_url;
};

using BookmarkItemPtr = std::shared_ptr<BookmarkItem>;
