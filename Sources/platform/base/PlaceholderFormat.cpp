/*
 * Fills Cocoa-style format strings whose arguments are QVariants, each turned into text by
 * ovDescription. ovFormatList walks the format once: it fills %@ and printf conversions from a
 * running argument index, and %n$@ by position. ovIsSafeLocalizedFormat checks a format against an
 * argument count before use, accepting only %%, %@ and %n$@ within that count.
 */
#include "platform/base/PlaceholderFormat.h"

#include "platform/base/Error.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

QVariant ovFormatArgument(const Error& error)
{
    // An Error travels as a QVariant so that ovDescription can render it with Error::description.
    return QVariant::fromValue(error);
}

QString ovDescription(const QVariant& value)
{
    // Examples: true gives "1", 0.1 gives "0.10000000000000001" (17 significant digits), the bytes
    // 01 ff give "<01ff>", and a list of 1 and "a" gives "(1, a)". A map lists its key = value
    // pairs in key order inside braces.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("(null)");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        // A local file URL is shown in its percent-encoded form; any other URL is shown as
        // QUrl::toString gives it.
        return url.isLocalFile() ? QString::fromUtf8(url.toEncoded()) : url.toString();
    }
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QByteArray:
        return QStringLiteral("<%1>").arg(QString::fromLatin1(value.toByteArray().toHex()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant& v : value.toList())
            parts << ovDescription(v);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(" = ") + ovDescription(it.value());
        return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Error>())
        return value.value<Error>().description();
    // Any other type falls back to QVariant::toString, which is empty for a type it cannot
    // convert.
    return value.toString();
}

namespace {

// Length of a printf conversion starting after '%' at `i` (flags, width, precision,
// length modifiers, one conversion letter), or 0 when it is none we fill.
int printfConversionLength(const QString& f, int i)
{
    // Example: for "%5.2ld", with i just past the '%', j passes 5, .2 and l and stops on d, giving
    // a length of 5.
    int j = i;
    while (j < f.size() && QStringLiteral("-+ #0").contains(f[j]))
        ++j;
    while (j < f.size() && f[j].isDigit())
        ++j;
    if (j < f.size() && f[j] == QLatin1Char('.')) {
        ++j;
        while (j < f.size() && f[j].isDigit())
            ++j;
    }
    while (j < f.size() && QStringLiteral("hlqzjt").contains(f[j]))
        ++j;
    if (j < f.size() && QStringLiteral("diuxXfgeEsc").contains(f[j]))
        return j - i + 1;
    return 0;
}

} // namespace

QString ovFormatList(const QString& f, const QVariantList& args)
{
    QString out;
    out.reserve(f.size() + 16 * args.size());
    // next counts sequential placeholders (%@ and printf conversions); positional placeholders do
    // not move it.
    int next = 0;
    for (int i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c != QLatin1Char('%') || i + 1 >= f.size()) {
            out += c;
            continue;
        }
        const QChar d = f[i + 1];
        if (d == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        if (d == QLatin1Char('@')) {
            // A placeholder with no argument left is copied literally, and next still advances.
            out += next < args.size() ? ovDescription(args[next]) : QStringLiteral("%@");
            ++next;
            ++i;
            continue;
        }
        // Positional "%n$@".
        int j = i + 1;
        while (j < f.size() && f[j].isDigit())
            ++j;
        // Example: with arguments a and b, "%2$@ %1$@" gives "b a"; an index out of range copies
        // the placeholder as written.
        if (j > i + 1 && j + 1 < f.size() && f[j] == QLatin1Char('$') && f[j + 1] == QLatin1Char('@')) {
            bool ok = false;
            const int n = f.mid(i + 1, j - i - 1).toInt(&ok);
            if (ok && n >= 1 && n <= args.size())
                out += ovDescription(args[n - 1]);
            else
                out += f.mid(i, j + 2 - i);
            i = j + 1;
            continue;
        }
        const int len = printfConversionLength(f, i + 1);
        if (len > 0) {
            const QChar conv = f[i + len];
            if (next < args.size()) {
                const QVariant& a = args[next];
                // Only the conversion letter decides the output: f prints six decimals, and every
                // other letter prints the ovDescription text. Flags, width and precision are
                // consumed but not applied.
                if (conv == QLatin1Char('f'))
                    out += QString::number(a.toDouble(), 'f', 6);
                else
                    out += ovDescription(a);
            } else {
                out += f.mid(i, len + 1);
            }
            ++next;
            i += len;
            continue;
        }
        // Anything else after a % (as in "%k") keeps the %, and the loop then copies the next
        // character as plain text.
        out += c;
    }
    return out;
}

bool ovIsSafeLocalizedFormat(const QString& f, int argumentCount)
{
    // Rejects a trailing lone %, any conversion other than %%, %@ and %n$@, more %@ than
    // arguments, and a position outside 1..argumentCount. For example "%d" fails, and so does "%@
    // %@" with one argument.
    int sequential = 0;
    for (int i = 0; i < f.size(); ++i) {
        if (f[i] != QLatin1Char('%'))
            continue;
        if (i + 1 >= f.size())
            return false;
        const QChar d = f[i + 1];
        if (d == QLatin1Char('%')) {
            ++i;
            continue;
        }
        if (d == QLatin1Char('@')) {
            // Only %@ adds to the count; a positional placeholder is checked on its index alone.
            if (++sequential > argumentCount)
                return false;
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < f.size() && f[j].isDigit())
            ++j;
        if (j == i + 1 || j + 1 >= f.size() || f[j] != QLatin1Char('$') || f[j + 1] != QLatin1Char('@'))
            return false;
        bool ok = false;
        const int n = f.mid(i + 1, j - i - 1).toInt(&ok);
        if (!ok || n < 1 || n > argumentCount)
            return false;
        i = j + 1;
    }
    return true;
}
