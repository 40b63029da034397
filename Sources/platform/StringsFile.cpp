/*
 * Turns the bytes of a strings table into a map from key to text. parse hands property lists to
 * PropertyList and keeps only their text values; any other data is decoded by its byte-order mark
 * and read by Scanner. Scanner is a cursor over the decoded text that skips blanks and comments
 * before every token and punctuation check. Parsing stops at the first malformed entry, sets the
 * error and returns the pairs read so far; read only loads the file and passes its bytes to parse.
 */
#include "platform/StringsFile.h"

#include "platform/PropertyList.h"

#include <QFile>
#include <QStringDecoder>

namespace {

class Scanner {
public:
    explicit Scanner(const QString& text) : m_t(text) {}

    // Skipping first means trailing blanks and comments count as the end, so a table that ends in
    // a comment still parses cleanly.
    bool atEnd()
    {
        skipSpaceAndComments();
        return m_i >= m_t.size();
    }

    bool expect(QChar c)
    {
        skipSpaceAndComments();
        if (m_i < m_t.size() && m_t[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }

    // A quoted text, or an unquoted run of letters, digits and _.$:/- as the old format allows.
    bool token(QString* out)
    {
        skipSpaceAndComments();
        if (m_i >= m_t.size())
            return false;
        // Unquoted form: an empty run, such as a stray "=", fails the token because m_i did not
        // move.
        if (m_t[m_i] != QLatin1Char('"')) {
            const int start = m_i;
            while (m_i < m_t.size() && (m_t[m_i].isLetterOrNumber() || QStringLiteral("_.$:/-").contains(m_t[m_i])))
                ++m_i;
            *out = m_t.mid(start, m_i - start);
            return m_i > start;
        }
        ++m_i;
        QString s;
        while (m_i < m_t.size()) {
            const QChar c = m_t[m_i++];
            // A quote that is never closed drops out of the loop and fails at the bottom.
            if (c == QLatin1Char('"')) {
                *out = s;
                return true;
            }
            if (c != QLatin1Char('\\')) {
                s += c;
                continue;
            }
            // A backslash as the last character fails the token.
            if (m_i >= m_t.size())
                return false;
            const QChar e = m_t[m_i++];
            switch (e.unicode()) {
            case 'n': s += QLatin1Char('\n'); break;
            case 't': s += QLatin1Char('\t'); break;
            case 'r': s += QLatin1Char('\r'); break;
            case 'a': s += QChar(7); break;
            case 'b': s += QChar(8); break;
            case 'f': s += QChar(12); break;
            case 'v': s += QChar(11); break;
            case '0': s += QChar(0); break;
            case 'U':
            case 'u': {
                bool ok = false;
                // Exactly four hex digits must follow, and the bounds check fails when fewer
                // remain; the code is stored as one UTF-16 unit.
                const uint code = m_t.mid(m_i, 4).toUInt(&ok, 16);
                if (!ok || m_i + 4 > m_t.size())
                    return false;
                m_i += 4;
                s += QChar(char16_t(code));
                break;
            }
            default:
                // Any other escaped character stands for itself, which covers \" and \\.
                s += e;
            }
        }
        return false;
    }

private:
    void skipSpaceAndComments()
    {
        // The loop repeats because blanks and comments can alternate any number of times.
        for (;;) {
            while (m_i < m_t.size() && m_t[m_i].isSpace())
                ++m_i;
            if (m_i + 1 < m_t.size() && m_t[m_i] == QLatin1Char('/') && m_t[m_i + 1] == QLatin1Char('*')) {
                const int end = m_t.indexOf(QStringLiteral("*/"), m_i + 2);
                // A block comment that is never closed runs to the end of the text.
                m_i = end < 0 ? int(m_t.size()) : end + 2;
                continue;
            }
            if (m_i + 1 < m_t.size() && m_t[m_i] == QLatin1Char('/') && m_t[m_i + 1] == QLatin1Char('/')) {
                const int end = m_t.indexOf(QLatin1Char('\n'), m_i);
                m_i = end < 0 ? int(m_t.size()) : end + 1;
                continue;
            }
            return;
        }
    }

    const QString& m_t;
    int m_i = 0;
};

QString decode(const QByteArray& data)
{
    // A UTF-16 mark picks the byte order and is dropped; any other data is read as UTF-8, with its
    // mark stripped if present.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder.decode(data.mid(2));
    }
    QByteArray bytes = data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
    return QString::fromUtf8(bytes);
}

Error formatError(const QString& why)
{
    return Error(NSCocoaErrorDomain, 3840, {{NSLocalizedDescriptionKey, why}});
}

} // namespace

QMap<QString, QString> StringsFile::parse(const QByteArray& data, Error* error)
{
    QMap<QString, QString> table;
    // Binary lists start with "bplist00" and XML ones contain a plist tag; entries whose values
    // are not texts are left out.
    if (data.startsWith("bplist00") || data.contains("<plist")) {
        const QVariant v = PropertyList::fromData(data, error);
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value().typeId() == QMetaType::QString)
                table.insert(it.key(), it.value().toString());
        return table;
    }
    const QString text = decode(data);
    Scanner s(text);
    while (!s.atEnd()) {
        QString key;
        QString value;
        if (!s.token(&key)) {
            setError(error, formatError(QStringLiteral("Malformed strings table: a key is expected.")));
            return table;
        }
        // A key followed directly by ";" maps to itself.
        if (s.expect(QLatin1Char(';'))) {
            table.insert(key, key);
            continue;
        }
        if (!s.expect(QLatin1Char('=')) || !s.token(&value) || !s.expect(QLatin1Char(';'))) {
            setError(error, formatError(QStringLiteral("Malformed strings table near \"%1\".").arg(key)));
            return table;
        }
        // For duplicate keys, the later pair replaces the earlier one.
        table.insert(key, value);
    }
    return table;
}

QMap<QString, QString> StringsFile::read(const QString& path, Error* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A file that can't be opened is reported as a missing-file error for the path.
        setError(error, Error::cocoaFile(ENOENT, path, false));
        return {};
    }
    return parse(f.readAll(), error);
}
