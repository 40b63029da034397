#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// A ".strings" table: "key" = "value"; pairs with /* */ and // comments, the escapes
// \" \\ \n \t \r \UXXXX and \uXXXX, in UTF-8 or UTF-16 (with a byte-order mark).
// Tables written as property lists (XML or binary dictionaries of texts) are read too.
class StringsFile {
public:
    static QMap<QString, QString> parse(const QByteArray& data, Error* error = nullptr);
    static QMap<QString, QString> read(const QString& path, Error* error = nullptr);
};
