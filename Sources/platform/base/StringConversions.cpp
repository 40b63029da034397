/*
 * Parses texts and QVariants leniently into integers, doubles, floats and bools. Leading
 * whitespace is skipped, parsing stops at the first character that does not fit, and out-of-range
 * values saturate instead of failing. The variant functions dispatch on the type id: strings go to
 * the text parsers, the numeric types listed in ovIsNumber are converted directly, and anything
 * else gives zero or false with *ok set to false.
 */
#include "platform/base/StringConversions.h"

#include <cmath>
#include <limits>

namespace {

int skipBlanks(const QString& t)
{
    int i = 0;
    while (i < t.size() && t[i].isSpace())
        ++i;
    return i;
}

} // namespace

// Takes an optional sign and then ASCII digits only, stopping at the first other character; no
// digits gives 0. The test before each step guarantees that acc * 10 - digit stays at or above the
// minimum. "9223372036854775808" reaches the minimum exactly and, being positive, returns the
// maximum, while "-9223372036854775808" returns the minimum. Once saturated, the remaining digits
// are still consumed.
qint64 ovIntegerValue(const QString& t)
{
    int i = skipBlanks(t);
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number so that the minimum value is reachable without overflow.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 acc = 0;
    bool saturated = false;
    for (; i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'); ++i) {
        const int digit = t[i].unicode() - '0';
        if (saturated)
            continue;
        if (acc < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        acc = acc * 10 - digit;
    }
    if (saturated)
        return negative ? kMin : std::numeric_limits<qint64>::max();
    if (negative)
        return acc;
    return acc == kMin ? std::numeric_limits<qint64>::max() : -acc;
}

int ovIntValue(const QString& t)
{
    const qint64 v = ovIntegerValue(t);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

double ovDoubleValue(const QString& t)
{
    int i = skipBlanks(t);
    const int start = i;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == QLatin1Char('.')) {
        ++i;
        while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        int j = i + 1;
        if (j < t.size() && (t[j] == QLatin1Char('+') || t[j] == QLatin1Char('-')))
            ++j;
        if (j < t.size() && t[j] >= QLatin1Char('0') && t[j] <= QLatin1Char('9')) {
            while (j < t.size() && t[j] >= QLatin1Char('0') && t[j] <= QLatin1Char('9'))
                ++j;
            i = j;
        }
    }
    bool ok = false;
    const double v = t.mid(start, i - start).toDouble(&ok);
    if (ok)
        return v;
    // Out of range: QString::toDouble refuses, the platform gives infinity (or zero).
    const QString mant = t.mid(start, i - start);
    const bool negative = mant.startsWith(QLatin1Char('-'));
    const bool tiny = mant.contains(QLatin1String("e-"), Qt::CaseInsensitive);
    if (tiny)
        return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
}

float ovFloatValue(const QString& t)
{
    return float(ovDoubleValue(t));
}

bool ovBoolValue(const QString& t)
{
    // Skips a sign and leading zeros, then decides by one character: "  yes" and "-007" are true,
    // while "0", "0.5" and "" are false.
    int i = skipBlanks(t);
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    while (i < t.size() && t[i] == QLatin1Char('0'))
        ++i;
    if (i >= t.size())
        return false;
    const QChar c = t[i];
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
        || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

bool ovIsNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool ovIsString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

qint64 ovSaturatingInteger(double d)
{
    // The upper bound 9223372036854775807.0 rounds to 2^63 as a double, so every value that cannot
    // be cast is clamped first. Values that remain truncate toward zero: -2.9 gives -2.
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

qint64 ovVariantIntegerValue(const QVariant& v, bool* ok)
{
    // ok is set first and cleared only for unsupported types. Long and Short variants land there
    // as well.
    if (ok)
        *ok = true;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        return u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return ovSaturatingInteger(v.toDouble());
    case QMetaType::QString:
        return ovIntegerValue(v.toString());
    default:
        if (ok)
            *ok = false;
        return 0;
    }
}

double ovVariantDoubleValue(const QVariant& v, bool* ok)
{
    if (ovIsString(v)) {
        if (ok)
            *ok = true;
        return ovDoubleValue(v.toString());
    }
    if (ovIsNumber(v)) {
        if (ok)
            *ok = true;
        // Bool is mapped explicitly to 1.0 or 0.0.
        return v.typeId() == QMetaType::Bool ? (v.toBool() ? 1.0 : 0.0) : v.toDouble();
    }
    if (ok)
        *ok = false;
    return 0.0;
}

float ovVariantFloatValue(const QVariant& v, bool* ok)
{
    return float(ovVariantDoubleValue(v, ok));
}

bool ovVariantBoolValue(const QVariant& v, bool* ok)
{
    if (ovIsString(v)) {
        if (ok)
            *ok = true;
        return ovBoolValue(v.toString());
    }
    if (ovIsNumber(v)) {
        if (ok)
            *ok = true;
        // Reals are compared with zero directly: through ovVariantIntegerValue, 0.5 would truncate
        // to 0 and read as false.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return v.toDouble() != 0.0;
        return ovVariantIntegerValue(v) != 0;
    }
    if (ok)
        *ok = false;
    return false;
}
