#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QByteArrayView>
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

    // XML property list text; empty on failure (with the error). Strings are written as they
    // are, so one holding a character XML 1.0 forbids gives text only a lenient reader (this
    // one) loads; text for other readers passes through withXmlCharactersOnly first.
    static QByteArray toXml(const QVariant& value, Error* error = nullptr);
    // The value with each character that XML 1.0 cannot hold (a control character but tab,
    // line feed and carriage return; U+FFFE, U+FFFF; a lone surrogate) turned into a blank,
    // in strings and dictionary keys alike.
    static QVariant withXmlCharactersOnly(const QVariant& value);
    // Reads an XML or binary property list; an invalid QVariant on failure (with the error).
    static QVariant fromData(const QByteArray& data, Error* error = nullptr);
    // The same for text from another process, which must be XML (nested at most 512 deep).
    static QVariant fromXmlData(const QByteArray& data, Error* error = nullptr);

    // Whether bytes that are no dictionary property list still are the start of one, cut
    // short: a binary property list whose top object is a dictionary (or whose end, which
    // names the top object, is not written yet), or XML that begins with the XML
    // declaration and then holds only blanks, closed comments and a "plist" document type
    // before <plist> and <dict>. A half-written settings file passes; a script, a passwd
    // file, an unclosed comment or another program's array does not.
    static bool mayBecomeDictionary(QByteArrayView bytes);
};
