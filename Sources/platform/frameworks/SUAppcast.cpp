/*
 * Reads an RSS update feed in one pass with a streaming XML reader. An <item> start opens a fresh
 * SUAppcastItem, child elements inside it fill its fields, and its end keeps the item only when it
 * has a version, falling back to the short version. Elements outside an item are ignored except
 * <channel>, which must appear. A reader error or a missing channel makes parse() return nullopt
 * and report why through setError.
 */
#include "platform/frameworks/SUAppcast.h"

#include "platform/base/ControlCharacters.h"
#include "platform/base/PlaceholderFormat.h"

#include <QXmlStreamReader>

namespace {

// A title or a version is logged and shown as one line: a feed's line break or escape in it
// would start a line of the log of its own making.
QString oneLine(const QString& text)
{
    return ovPrintableText(text).trimmed();
}

// Returns the value of the first attribute with that name, trimmed; an absent attribute gives an
// empty string, which callers treat as missing.
QString attribute(const QXmlStreamAttributes& attributes, QStringView name)
{
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == name)
            return a.value().toString().trimmed();
    }
    return {};
}

Error parseError(const QString& reason)
{
    // The reader's message quotes the feed, a name in it say.
    return Error(SUErrorDomain, SUFeedParseError,
                 {{NSLocalizedDescriptionKey, ovFormat("The update feed could not be read: %@", ovPrintableText(reason))}});
}

} // namespace

std::optional<SUAppcast> SUAppcast::parse(const QByteArray& xml, Error* error)
{
    QXmlStreamReader reader(xml);
    QList<SUAppcastItemPtr> items;
    bool sawChannel = false;
    std::unique_ptr<SUAppcastItem> item;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("channel")) {
                sawChannel = true;
            } else if (name == QLatin1String("item")) {
                item = std::make_unique<SUAppcastItem>();
            } else if (item) {
                // The enclosure's attributes and the elements below both set the versions, so
                // whichever comes later in the item wins; each enclosure replaces fileURL, and a
                // missing url attribute leaves it empty.
                if (name == QLatin1String("enclosure")) {
                    const QXmlStreamAttributes a = reader.attributes();
                    if (const QString v = attribute(a, u"version"); !v.isEmpty())
                        item->versionString = oneLine(v);
                    if (const QString v = attribute(a, u"shortVersionString"); !v.isEmpty())
                        item->displayVersionString = oneLine(v);
                    item->fileURL = QUrl(attribute(a, u"url"));
                } else if (name == QLatin1String("title")) {
                    // The title and the description keep the text of nested elements; the other
                    // fields take plain text only.
                    item->title = oneLine(reader.readElementText(QXmlStreamReader::IncludeChildElements));
                } else if (name == QLatin1String("version")) {
                    item->versionString = oneLine(reader.readElementText());
                } else if (name == QLatin1String("shortVersionString")) {
                    item->displayVersionString = oneLine(reader.readElementText());
                } else if (name == QLatin1String("minimumSystemVersion")) {
                    item->minimumSystemVersion = oneLine(reader.readElementText());
                } else if (name == QLatin1String("maximumSystemVersion")) {
                    item->maximumSystemVersion = oneLine(reader.readElementText());
                } else if (name == QLatin1String("description")) {
                    item->itemDescription = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                } else if (name == QLatin1String("pubDate")) {
                    // An unparsable date leaves an invalid QDateTime rather than failing the feed.
                    item->date = QDateTime::fromString(reader.readElementText().trimmed(), Qt::RFC2822Date);
                } else if (name == QLatin1String("link")) {
                    item->infoURL = QUrl(reader.readElementText().trimmed());
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            // An item with only shortVersionString "2.1" gets versionString "2.1"; one with
            // neither is dropped.
            if (item->versionString.isEmpty())
                item->versionString = item->displayVersionString;
            if (!item->versionString.isEmpty())
                items.append(SUAppcastItemPtr(item.release()));
            item.reset();
        }
    }
    // A reader error discards every item gathered so far.
    if (reader.hasError()) {
        setError(error, parseError(reader.errorString()));
        return std::nullopt;
    }
    if (!sawChannel) {
        setError(error, parseError(QStringLiteral("no channel")));
        return std::nullopt;
    }
    SUAppcast appcast;
    appcast.m_items = std::move(items);
    return appcast;
}
