#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// A ".strings" table: "key" = "value"; pairs (a lone "key"; maps the key to itself), with
// /* */ and // comments, the escapes \" \\ \n \t \r \a \b \f \v, octal \ooo and \UXXXX
// (\uXXXX), in UTF-8 or UTF-16 (with a byte-order mark, or detected by its zero bytes).
// Tables written as property lists (XML or binary dictionaries of texts) are read too.
// Malformed input gives an empty table and a Cocoa "file corrupt" error (3840) naming the
// line: a table is used whole or not at all.
class StringsFile {
public:
    static QMap<QString, QString> parse(const QByteArray& data, Error* error = nullptr);
    static QMap<QString, QString> read(const QString& path, Error* error = nullptr);
};
