/*
 * Converts a list of template field elements to and from the XML property list of the token
 * pasteboard type. archive writes a map with the archiver name and a root array, where each token
 * becomes its encode map and every other element its string form. unarchive reverses this,
 * checking byte size, shape, element count, total text length and each token's decode, and refuses
 * the whole archive on the first failure.
 */
#include "app/tokens/TokenItemArchive.h"

#include "app/tokens/TokenItem.h"
#include "platform/base/PropertyList.h"

namespace TokenItemArchive {

namespace {
const QString ArchiverKey = QStringLiteral("$archiver");
const QString ArchiverName = QStringLiteral("TokenItem");
const QString RootKey = QStringLiteral("root");
}  // namespace

QByteArray archive(const QVariantList& elements)
{
    QVariantList root;
    for (const QVariant& element : elements) {
        if (const TokenItemPtr token = TokenItem::fromVariant(element))
            root << token->encode();
        else
            root << element.toString();
    }
    return PropertyList::toXml(QVariantMap{{ArchiverKey, ArchiverName}, {RootKey, root}});
}

std::optional<QVariantList> unarchive(const QByteArray& data, QString* reason)
{
    auto refuse = [reason](const QString& why) -> std::optional<QVariantList> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // The byte limit is checked before any parsing.
    if (data.size() > MaxArchiveBytes)
        return refuse(QStringLiteral("too large"));
    Error error;
    const QVariant plist = PropertyList::fromXmlData(data, &error);
    if (plist.typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("not an archive"));
    const QVariantMap top = plist.toMap();
    // The archiver name and the root array must both be present.
    if (top.value(ArchiverKey).toString() != ArchiverName || top.value(RootKey).typeId() != QMetaType::QVariantList)
        return refuse(QStringLiteral("not a token archive"));
    const QVariantList root = top.value(RootKey).toList();
    if (root.size() > MaxElements)
        return refuse(QStringLiteral("too many elements"));
    QVariantList out;
    qsizetype textLength = 0;
    for (const QVariant& element : root) {
        if (element.typeId() == QMetaType::QString) {
            // Lengths add up across all text elements, so many short texts can still exceed the
            // limit.
            textLength += element.toString().size();
            if (textLength > MaxTextLength)
                return refuse(QStringLiteral("more text than a template holds"));
            out << element;
        } else if (element.typeId() == QMetaType::QVariantMap) {
            QString why;
            const TokenItemPtr token = TokenItem::decode(element.toMap(), &why);
            if (!token)
                return refuse(why);
            out << TokenItem::toVariant(token);
        } else {
            return refuse(QStringLiteral("an element of another type"));
        }
    }
    return out;
}

}  // namespace TokenItemArchive
