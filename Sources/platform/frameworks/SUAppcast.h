#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

// One item of an update feed. The update component reads its texts; it never fetches or
// runs the file the item points to.
struct SUAppcastItem {
    QString title;
    QString versionString;         // the bundle version the item carries (compared)
    QString displayVersionString;  // the short version shown to people
    QString minimumSystemVersion;  // empty when the item names none
    QString maximumSystemVersion;
    QString itemDescription;
    QDateTime date;
    QUrl fileURL;
    QUrl infoURL;
};
using SUAppcastItemPtr = std::shared_ptr<const SUAppcastItem>;

// An update feed: RSS 2.0 with one <item> per release. Each item's version comes from the
// "version" attribute of its <enclosure> or a <version> element, the short version from
// "shortVersionString" likewise, the system bounds from <minimumSystemVersion> and
// <maximumSystemVersion>. Names are matched without their namespace prefix. An item without
// a version takes its short version; items with neither are left out.
class SUAppcast {
public:
    // nullopt with an error when the text is not a well-formed feed.
    static std::optional<SUAppcast> parse(const QByteArray& xml, Error* error = nullptr);

    const QList<SUAppcastItemPtr>& items() const { return m_items; }
    void setItems(QList<SUAppcastItemPtr> items) { m_items = std::move(items); }

private:
    QList<SUAppcastItemPtr> m_items;
};

// Domain of the update component's own failures.
inline const QString SUErrorDomain = QStringLiteral("SoftwareUpdater");
enum SUErrorCode : qint64 {
    SUNoFeedURLError = 1,
    SUFeedUnsupportedURLError = 2,
    SUFeedDownloadError = 3,
    SUFeedParseError = 4,
};
