/*
 * Parses .strings tables into a key-to-value map. parse first checks whether the bytes start like
 * an XML or binary property list and, if so, keeps only the dictionary's text values. Otherwise
 * decode picks UTF-8 or UTF-16 from a byte-order mark or a zero-byte pattern, and a Scanner walks
 * the text. Scanner holds a position in the decoded text plus the first failure message, and
 * token, expect and atEnd each skip space and comments before looking. parse calls them in the
 * order key, optional '=' and value, then ';', and any failure empties the result; read loads a
 * file and hands its bytes to parse.
 */
#include "platform/i18n/StringsFile.h"

#include "platform/base/PlaceholderFormat.h"
#include "platform/base/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace {

// Wraps a reason in the Cocoa-domain error with code 3840 that every parse failure here reports,
// the reason stored as the localized description.
Error formatError(const QString& why)
{
    return Error(NSCocoaErrorDomain, 3840, {{NSLocalizedDescriptionKey, why}});
}

// Reads from a text it references but does not copy, so the text must outlive the scanner; the
// position only moves forward, except that an unclosed quote steps back to its opening.
class Scanner {
public:
    explicit Scanner(const QString& text) : m_t(text) {}

    // The reason of the first failure; empty while there is none.
    const QString& failure() const { return m_failure; }

    // False both at a real end and when skipping stops at an unclosed comment; callers tell the
    // two apart with failure().
    bool atEnd()
    {
        return skipSpaceAndComments() && m_i >= m_t.size();
    }

    // Consumes c only when it is the next character after space and comments; on a mismatch
    // nothing but that space is consumed.
    bool expect(QChar c)
    {
        if (!skipSpaceAndComments())
            return false;
        if (m_i < m_t.size() && m_t[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }

    // A quoted text, or an unquoted run of ASCII letters, digits and _$+/:.- as the old
    // property-list format allows.
    bool token(QString* out)
    {
        if (!skipSpaceAndComments())
            return false;
        if (m_i >= m_t.size())
            return fail(QStringLiteral("a text is expected at the end of the table"));
        // An unquoted token needs at least one allowed character, so a character such as '=' where
        // a key belongs fails here and is named in the message.
        if (m_t[m_i] != QLatin1Char('"')) {
            const qsizetype start = m_i;
            while (m_i < m_t.size() && isUnquotedCharacter(m_t[m_i]))
                ++m_i;
            if (m_i == start)
                return fail(ovFormat("unexpected character '%@'", QString(m_t[m_i])));
            *out = m_t.mid(start, m_i - start);
            return true;
        }
        // opening is kept so that an unclosed quote reports the line where it began, not the end
        // of the table.
        const qsizetype opening = m_i++;
        QString s(QLatin1String(""));
        while (m_i < m_t.size()) {
            const QChar c = m_t[m_i++];
            if (c == QLatin1Char('"')) {
                *out = s;
                return true;
            }
            if (c != QLatin1Char('\\')) {
                s += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as an
            // unclosed quote.
            if (m_i >= m_t.size())
                break;
            const QChar e = m_t[m_i++];
            switch (e.unicode()) {
            case 'n': s += QLatin1Char('\n'); break;
            case 't': s += QLatin1Char('\t'); break;
            case 'r': s += QLatin1Char('\r'); break;
            case 'a': s += QChar(7); break;
            case 'b': s += QChar(8); break;
            case 'f': s += QChar(12); break;
            case 'v': s += QChar(11); break;
            case 'U':
            case 'u': {
                // One to four hexadecimal digits; surrogate pairs come as two escapes.
                uint code = 0;
                int digits = 0;
                // Stops at four digits or at the first non-hex character, so "\U41z" gives 'A'
                // (0x41) followed by 'z'.
                while (digits < 4 && m_i < m_t.size() && hexValue(m_t[m_i]) >= 0) {
                    code = code * 16 + uint(hexValue(m_t[m_i++]));
                    ++digits;
                }
                if (digits == 0)
                    return fail(QStringLiteral("\\U needs hexadecimal digits"));
                // Four hex digits at most means code never exceeds 0xFFFF, so the cast to one
                // UTF-16 unit loses nothing.
                s += QChar(char16_t(code));
                break;
            }
            default:
                // Takes up to three octal digits in all: \101 is 65 ('A'), and the largest, \777,
                // is 511, which still fits one unit.
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    uint code = e.unicode() - '0';
                    for (int k = 0; k < 2 && m_i < m_t.size() && m_t[m_i] >= QLatin1Char('0') && m_t[m_i] <= QLatin1Char('7'); ++k)
                        code = code * 8 + (m_t[m_i++].unicode() - '0');
                    s += QChar(char16_t(code));
                } else {
                    s += e;  // \" \\ \' and any other character stand for themselves
                }
            }
        }
        m_i = opening;
        return fail(QStringLiteral("a quoted text is not closed"));
    }

    int line() const
    {
        // Counts the newlines before the position, clamped to the text's length, so the first line
        // is 1; it rescans from the start on each call, which happens only on failure paths.
        return int(QStringView(m_t).left(qMin(m_i, m_t.size())).count(QLatin1Char('\n'))) + 1;
    }

private:
    static bool isUnquotedCharacter(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || QStringView(u"_$+/:.-").contains(c);
    }

    // -1 marks a non-hex character, which ends a \U digit run.
    static int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    bool fail(const QString& why)
    {
        // Only the first failure is kept, so a later, vaguer message never replaces the cause
        // found first.
        if (m_failure.isEmpty())
            m_failure = ovFormat("%@ (line %@)", why, line());
        return false;
    }

    bool skipSpaceAndComments()
    {
        for (;;) {
            while (m_i < m_t.size() && m_t[m_i].isSpace())
                ++m_i;
            if (m_i + 1 < m_t.size() && m_t[m_i] == QLatin1Char('/') && m_t[m_i + 1] == QLatin1Char('*')) {
                const qsizetype end = m_t.indexOf(QStringLiteral("*/"), m_i + 2);
                if (end < 0)
                    return fail(QStringLiteral("a comment is not closed"));
                m_i = end + 2;
                continue;
            }
            if (m_i + 1 < m_t.size() && m_t[m_i] == QLatin1Char('/') && m_t[m_i + 1] == QLatin1Char('/')) {
                // A line comment on the last line, with no newline after it, moves the position to
                // the end rather than failing.
                const qsizetype end = m_t.indexOf(QLatin1Char('\n'), m_i);
                m_i = end < 0 ? m_t.size() : end + 1;
                continue;
            }
            return true;
        }
    }

    const QString& m_t;
    qsizetype m_i = 0;
    QString m_failure;
};

// The text of the table, or nullopt when its bytes are not valid in their encoding.
std::optional<QString> decode(const QByteArray& data)
{
    // UTF-8 is the default when neither a mark nor the zero-byte pattern says otherwise; a UTF-8
    // mark is only skipped.
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (data.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (data.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    } else if (data.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (data.size() >= 2 && data.size() % 2 == 0 && (data[0] == '\0') != (data[1] == '\0')) {
        // No mark: a table starts with ASCII, so a zero byte beside it tells UTF-16's order.
        encoding = data[0] == '\0' ? QStringConverter::Utf16BE : QStringConverter::Utf16LE;
    }
    // Decoding statelessly and checking hasError afterwards turns invalid sequences into nullopt
    // instead of replacement characters.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data).sliced(skip));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Only the first 256 bytes are looked at, after trimming whitespace and an optional UTF-8 mark.
bool looksLikePropertyList(const QByteArray& data)
{
    if (data.startsWith("bplist00"))
        return true;
    const QByteArray head = data.left(256).trimmed();
    const QByteArray start = head.startsWith("\xEF\xBB\xBF") ? head.mid(3).trimmed() : head;
    return start.startsWith("<?xml") || start.startsWith("<plist") || start.startsWith("<!DOCTYPE plist");
}

} // namespace

QMap<QString, QString> StringsFile::parse(const QByteArray& data, Error* error)
{
    QMap<QString, QString> table;
    // In the property-list branch, values that are not texts, such as numbers or nested
    // dictionaries, are dropped without an error; a failed parse reports the property-list
    // reader's own error when it has one.
    if (looksLikePropertyList(data)) {
        Error plistError;
        const QVariant v = PropertyList::fromData(data, &plistError);
        if (plistError || v.typeId() != QMetaType::QVariantMap) {
            setError(error, plistError ? plistError : formatError(QStringLiteral("The strings table is a property list but not a dictionary.")));
            return {};
        }
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value().typeId() == QMetaType::QString)
                table.insert(it.key(), it.value().toString());
        return table;
    }
    const std::optional<QString> text = decode(data);
    if (!text) {
        setError(error, formatError(QStringLiteral("The strings table is neither UTF-8 nor UTF-16 text.")));
        return {};
    }
    Scanner s(*text);
    // malformed prefers the scanner's recorded failure to the caller's fallback, since that names
    // the exact cause and line.
    auto malformed = [&](const QString& fallback) {
        setError(error, formatError(ovFormat("Malformed strings table: %@.", s.failure().isEmpty() ? fallback : s.failure())));
        return QMap<QString, QString>();
    };
    // Each pass reads one entry; if atEnd stops at an unclosed comment it returns false, and the
    // check just below turns that into the error.
    while (!s.atEnd()) {
        if (!s.failure().isEmpty())
            return malformed(QString());
        QString key;
        QString value;
        if (!s.token(&key))
            return malformed(ovFormat("a key is expected (line %@)", s.line()));
        // A key followed directly by ';' maps to itself, so "OK"; gives OK -> OK.
        if (s.expect(QLatin1Char(';'))) {
            table.insert(key, key);
            continue;
        }
        if (!s.expect(QLatin1Char('=')))
            return malformed(ovFormat("\"=\" is expected after \"%@\" (line %@)", key, s.line()));
        if (!s.token(&value))
            return malformed(ovFormat("a value is expected for \"%@\" (line %@)", key, s.line()));
        if (!s.expect(QLatin1Char(';')))
            return malformed(ovFormat("\";\" is expected after the value of \"%@\" (line %@)", key, s.line()));
        // QMap::insert replaces, so a key defined twice keeps its last value.
        table.insert(key, value);
    }
    if (!s.failure().isEmpty())
        return malformed(QString());
    return table;
}

QMap<QString, QString> StringsFile::read(const QString& path, Error* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        // The cause is inferred after the failed open from the path's state: missing gives ENOENT,
        // a folder EISDIR, anything else EACCES.
        const int code = !info.exists() ? ENOENT : info.isDir() ? EISDIR : EACCES;
        setError(error, Error::cocoaFile(code, path, false));
        return {};
    }
    // The whole file is read into memory before parsing.
    return parse(f.readAll(), error);
}
