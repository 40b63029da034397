#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// Fills "%@" and "%n$@" placeholders (and, for the programs' own texts, the
// printf conversions %d %i %u %ld %lu %lld %llu %s %f) with the texts of the arguments.
// Nothing is passed to printf; a placeholder without an argument stays as it is.
QString ovFormatList(const QString& format, const QVariantList& args);

// True when a localized format uses only "%@", "%n$@" with 1 <= n <= argumentCount, and "%%".
// A localized entry with any other specifier counts as missing.
bool ovIsSafeLocalizedFormat(const QString& format, int argumentCount);

// The text an argument contributes: texts as they are, numbers in decimal, YES/NO as 1/0,
// file URLs as URLs, dates as "yyyy-MM-dd HH:mm:ss +0000", errors by their description.
QString ovDescription(const QVariant& value);

class Error;
QVariant ovFormatArgument(const Error& error);
template <typename T>
QVariant ovFormatArgument(const T& value) { return QVariant::fromValue(value); }
inline QVariant ovFormatArgument(const char* value) { return QString::fromUtf8(value); }
inline QVariant ovFormatArgument(const QString& value) { return value; }

template <typename... Args>
QString ovFormat(const QString& format, const Args&... args)
{
    return ovFormatList(format, QVariantList{ovFormatArgument(args)...});
}
