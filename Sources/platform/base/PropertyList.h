#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

// Property lists as QVariant with exact types: bool, qlonglong (integer), double (real),
// QString, QByteArray (data), QDateTime (date, UTC), QVariantList (array), QVariantMap
// (dictionary). Other QVariant types cannot be written.
class PropertyList {
public:
    // True when the value (and everything inside it) is of a property-list type.
    static bool isPropertyList(const QVariant& value);
    // Normalises equivalent Qt types (int, uint, float, QStringList, QUrl, QDate) to the
    // property-list ones; returns an invalid QVariant for a value that has no such form.
    static QVariant normalized(const QVariant& value);

    // Whether a date can be written: the encoder holds whole seconds since 2001 in 32 bits,
    // which reaches from December 1932 to January 2069.
    static bool canEncodeDate(const QDateTime& date);

    // XML property list text; empty on failure (with the error).
    static QByteArray toXml(const QVariant& value, Error* error = nullptr);
    // Reads an XML or binary property list; an invalid QVariant on failure (with the error).
    static QVariant fromData(const QByteArray& data, Error* error = nullptr);
    // The same for text from another process, which must be XML (nested at most 512 deep).
    static QVariant fromXmlData(const QByteArray& data, Error* error = nullptr);
};
