#pragma once

#include "platform/gui/TokenField.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <optional>

// The private pasteboard type "TokenItem" of the template editor: an array of field
// elements (tokens and literal texts) archived as an XML property list.
namespace TokenItemArchive {

inline const QString MimeType = QStringLiteral("application/x-tallywick-tokenitem");
// Larger data (from a clipboard or a drag of another program) is refused unread.
constexpr qsizetype MaxArchiveBytes = 256 * 1024;
constexpr qsizetype MaxElements = 1024;
// The texts of an archive together, in characters (UTF-16 units): as much as the template
// field holds.
constexpr qsizetype MaxTextLength = TokenField::MaximumLength;

QByteArray archive(const QVariantList& elements);

// The elements of an archive: new token objects and texts, in order. Nothing (with the reason)
// when the data is too large, is no archive of ours, or holds anything but texts and tokens
// of the four kinds with consistent values; the whole archive is refused then.
std::optional<QVariantList> unarchive(const QByteArray& data, QString* reason = nullptr);

}  // namespace TokenItemArchive
