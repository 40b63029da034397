#pragma once

#include <QString>
#include <QVariant>

// The platform's text-to-number rules: leading blanks are skipped, the longest numeric
// prefix is read, anything after it is ignored, no digits give 0, and integers saturate.
qint64 ovIntegerValue(const QString& text);
int ovIntValue(const QString& text);
double ovDoubleValue(const QString& text);
float ovFloatValue(const QString& text);
// YES for a first character (after blanks, a sign and zeros) of Y, y, T, t or 1-9.
bool ovBoolValue(const QString& text);

// The same conversions for a property-list value that is a number or a text;
// any other value (or none) gives 0 / NO. `ok` tells whether it was a number or text.
qint64 ovVariantIntegerValue(const QVariant& value, bool* ok = nullptr);
double ovVariantDoubleValue(const QVariant& value, bool* ok = nullptr);
float ovVariantFloatValue(const QVariant& value, bool* ok = nullptr);
bool ovVariantBoolValue(const QVariant& value, bool* ok = nullptr);

// Exact property-list types of a QVariant.
bool ovIsNumber(const QVariant& value);  // bool, integer or real
bool ovIsString(const QVariant& value);
// A double converted to a 64-bit integer by truncation, saturating (NaN gives 0).
qint64 ovSaturatingInteger(double value);
