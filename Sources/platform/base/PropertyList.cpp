/*
 * Converts between QVariant trees and property-list bytes through libplist. For writing,
 * normalized maps Qt types onto the property-list subset, toNode builds a libplist tree and toXml
 * serialises it. For reading, fromData picks binary or XML by the bytes, checks XML nesting before
 * libplist parses it, and fromNode turns the tree back into a QVariant. mayBecomeDictionary is
 * separate: it inspects possibly truncated bytes (the binary trailer, or the XML prologue walked
 * by XmlStart) and never parses them. PlistHolder owns each root tree so that every early return
 * frees it.
 */
#include "platform/base/PropertyList.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <plist/plist.h>

#include <cstring>
#include <limits>
#include <optional>

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 UTC).
constexpr qint64 kPlistEpochOffset = 978307200;

// Holds only a root node: children appended to an array or dictionary belong to their parent and
// are freed with it.
struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

struct PlistDate {
    int32_t seconds;
    int32_t microseconds;
};

// Splits a date into seconds and microseconds since 2001 using floor division, so the microsecond
// part is never negative. For example, 1 ms before 2001 gives ms = -1, sec = 0 and rest = -1,
// which becomes {-1, 999000}. The result is nullopt for an invalid date or for seconds outside
// int32.
std::optional<PlistDate> plistDate(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    const qint64 ms = date.toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
    qint64 sec = ms / 1000;
    qint64 msRest = ms % 1000;
    if (msRest < 0) {
        msRest += 1000;
        --sec;
    }
    if (sec > std::numeric_limits<int32_t>::max() || sec < std::numeric_limits<int32_t>::min())
        return std::nullopt;
    return PlistDate{int32_t(sec), int32_t(msRest * 1000)};
}

// Returns nullptr for any type not listed here and for an unencodable date. A container whose
// child fails frees what it has built so far, so the caller gets either a whole tree or nothing.
plist_t toNode(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        // Signed values keep their bit pattern in the unsigned node, and fromNode reinterprets it
        // as signed: -1 is stored as 0xFFFFFFFFFFFFFFFF and read back as -1. toXml clamps unsigned
        // 64-bit values through normalized before they get here.
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort: {
        plist_t n = plist_new_uint(v.toULongLong());
        return n;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QString: {
        const QByteArray utf8 = v.toString().toUtf8();
        return plist_new_string(utf8.constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        const std::optional<PlistDate> date = plistDate(v.toDateTime());
        return date ? plist_new_date(date->seconds, date->microseconds) : nullptr;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : v.toList()) {
            plist_t child = toNode(item);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = toNode(it.value());
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            // The dictionary takes the child, so freeing the dictionary on a later failure frees
            // it too.
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// Any invalid child, unknown node type or depth beyond 512 makes the whole result invalid, so a
// partly converted tree is never returned. Strings and data come from libplist as allocated copies
// and are freed here.
QVariant fromNode(plist_t node, int depth)
{
    if (!node || depth > 512)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Integers are signed 64-bit; libplist keeps them as two's complement.
        return QVariant(qlonglong(int64_t(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        free(s);
        return QVariant(text);
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        // The explicit length keeps embedded zero bytes, and a null buffer with length 0 gives an
        // empty array.
        QByteArray bytes(d ? d : "", qsizetype(len));
        free(d);
        return QVariant(bytes);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // This inverts plistDate. For {-1, 999000}: (-1 + 978307200) * 1000 + 999 = 978307199999
        // ms, which is 1 ms before 2001.
        const qint64 ms = (qint64(sec) + kPlistEpochOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant child = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!child.isValid())
                return {};
            list << child;
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The iteration ends when no value comes back. The key is freed on that path too, and
            // the iterator is freed on both the normal and the failure exit.
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            QVariant child = fromNode(value, depth + 1);
            const QString k = QString::fromUtf8(key ? key : "");
            free(key);
            if (!child.isValid()) {
                free(it);
                return {};
            }
            map.insert(k, child);
        }
        free(it);
        return QVariant(map);
    }
    default:
        return {};
    }
}

// libplist builds and frees its trees recursively, so a deeply nested document would
// exhaust the stack before our own depth limit is reached: XML is measured first.
constexpr int kMaximumDepth = 512;

// Counts nesting without parsing: every '<' optionally followed by '/' and then "array" or "dict"
// is a container tag. An opening tag raises the depth unless a '/' precedes its '>', and a closing
// tag lowers it. For example, "<array><dict/></array>" peaks at 1. The function returns false as
// soon as the depth passes 512.
bool xmlNestingWithinLimit(const QByteArray& data)
{
    int depth = 0;
    const char* p = data.constData();
    const char* end = p + data.size();
    while ((p = static_cast<const char*>(memchr(p, '<', size_t(end - p))))) {
        ++p;
        const bool closing = p < end && *p == '/';
        if (closing)
            ++p;
        const auto startsWith = [&](const char* word, size_t n) { return size_t(end - p) >= n && memcmp(p, word, n) == 0; };
        const bool container = startsWith("array", 5) || startsWith("dict", 4);
        if (!container)
            continue;
        const char* close = static_cast<const char*>(memchr(p, '>', size_t(end - p)));
        const bool selfClosing = close && close > p && close[-1] == '/';
        if (closing)
            --depth;
        else if (!selfClosing && ++depth > kMaximumDepth)
            return false;
    }
    return true;
}

// Reads `width` bytes most significant first; the caller keeps `from + width` inside the bytes.
quint64 bigEndian(QByteArrayView bytes, qsizetype from, int width)
{
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | uchar(bytes[from + i]);
    return v;
}

// A binary property list's top object, as its trailer (the last 32 bytes) names it: whether
// it is a dictionary, or nullopt when the trailer makes no sense (not written yet).
std::optional<bool> binaryTopIsDictionary(QByteArrayView bytes)
{
    constexpr qsizetype kHeader = 8, kTrailer = 32;
    // At least 41 bytes are needed: the 8-byte header, one object and the 32-byte trailer.
    if (bytes.size() < kHeader + 1 + kTrailer)
        return std::nullopt;
    const qsizetype trailer = bytes.size() - kTrailer;
    // The trailer holds the offset-entry width at byte 6, then three 64-bit fields: the object
    // count, the index of the top object and the start of the offset table.
    const int offsetSize = uchar(bytes[trailer + 6]);
    const quint64 objects = bigEndian(bytes, trailer + 8, 8);
    const quint64 top = bigEndian(bytes, trailer + 16, 8);
    const quint64 table = bigEndian(bytes, trailer + 24, 8);
    // These checks keep every later read inside the data, before the trailer. The top object's
    // entry must fit: with table = 100, trailer = 120 and offsetSize = 2, only 10 entries fit, so
    // top must be below 10.
    if (offsetSize < 1 || offsetSize > 8 || top >= objects || table < quint64(kHeader) || table >= quint64(trailer)
        || top >= (quint64(trailer) - table) / quint64(offsetSize))
        return std::nullopt;
    const quint64 offset = bigEndian(bytes, qsizetype(table + top * quint64(offsetSize)), offsetSize);
    if (offset < quint64(kHeader) || offset >= table)
        return std::nullopt;
    // The top object's marker byte marks a dictionary when its high nibble is 0xD.
    return (uchar(bytes[qsizetype(offset)]) & 0xF0) == 0xD0;
}

bool oneOf(const char* set, char c)
{
    // '\0' is excluded because strchr would find the terminating null of `set`.
    return c != '\0' && std::strchr(set, c);
}

bool isBlank(char c)
{
    return oneOf(" \t\r\n", c);
}

// Walks the start of an XML document, where the bytes may end at any point.
class XmlStart {
public:
    explicit XmlStart(QByteArrayView bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_at >= m_bytes.size(); }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(m_bytes[m_at]))
            ++m_at;
    }
    // The word is next, or the bytes end within it; consumed when it is there whole.
    enum class Match { No, Whole, CutShort };
    // Nothing is consumed unless the match is whole. When fewer bytes remain than the word has,
    // CutShort means they are a prefix of it: "<?x" against "<?xml" gives CutShort, and an empty
    // rest always does.
    Match take(QByteArrayView word)
    {
        const QByteArrayView rest = m_bytes.sliced(m_at);
        if (rest.size() < word.size())
            return word.startsWith(rest) ? Match::CutShort : Match::No;
        if (!rest.startsWith(word))
            return Match::No;
        m_at += word.size();
        return Match::Whole;
    }
    // After a name: a blank, one of `enders`, or the end of the bytes.
    bool nameEnds(const char* enders) const
    {
        return atEnd() || isBlank(m_bytes[m_at]) || oneOf(enders, m_bytes[m_at]);
    }
    // Skips to just after `end`; false when the bytes end first.
    bool skipPast(QByteArrayView end)
    {
        // The search starts at the current position, and on success the position moves past the
        // whole terminator.
        const qsizetype found = m_bytes.sliced(m_at).indexOf(end);
        if (found < 0)
            return false;
        m_at += found + end.size();
        return true;
    }
    // Skips a tag's attributes (quoted values may hold '>') to just after '>'. Nullopt when
    // the bytes end first; false at a character the tag cannot hold (`refused`).
    std::optional<bool> skipTag(const char* refused)
    {
        char quote = 0;
        for (; !atEnd(); ++m_at) {
            const char c = m_bytes[m_at];
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++m_at;
                return true;
            } else if (oneOf(refused, c)) {
                return false;
            }
        }
        return std::nullopt;
    }
    // After skipTag this is the character just before the consumed '>', which is how "<plist/>" is
    // recognised.
    char previous() const { return m_at > 1 ? m_bytes[m_at - 2] : 0; }
    // Skips blanks and closed comments. Nullopt when other markup follows; true when the bytes
    // end (more may come), false at a comment that does not close.
    std::optional<bool> skipBlanksAndComments()
    {
        for (;;) {
            skipBlanks();
            if (atEnd())
                return true;
            if (take("<!--") != Match::Whole)
                return std::nullopt;
            if (!skipPast("-->"))
                return false;
        }
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

bool xmlMayBecomeDictionary(QByteArrayView bytes)
{
    using Match = XmlStart::Match;
    // Bytes that are a prefix of the UTF-8 byte order mark, including no bytes at all, may still
    // become anything.
    if (QByteArrayView("\xEF\xBB\xBF").startsWith(bytes))
        return true;
    XmlStart xml(bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes);
    xml.skipBlanks();
    // The declaration comes first, ended by "?>".
    switch (xml.take("<?xml")) {
    case Match::No:
        return false;
    case Match::CutShort:
        return true;
    case Match::Whole:
        if (!xml.nameEnds("?"))
            return false; // another processing instruction, such as <?xml-stylesheet
        // A declaration that is not closed yet may still be followed by a dictionary.
        if (!xml.skipPast("?>"))
            return true;
    }
    // Blanks, closed comments and at most one "plist" document type.
    bool doctype = false;
    for (;;) {
        if (const std::optional<bool> ended = xml.skipBlanksAndComments())
            return *ended;
        // For example, a prologue ending in "<!DOCTY" gives CutShort and returns true, while
        // "<!DOCTYPEx" is refused because the name must end there.
        const Match doctypeStart = xml.take("<!DOCTYPE");
        if (doctypeStart == Match::CutShort)
            return true;
        if (doctypeStart == Match::No)
            break;
        // A second document type is refused, as is "<!DOCTYPE" glued to a following name.
        if (doctype || !xml.nameEnds(""))
            return false;
        doctype = true;
        xml.skipBlanks();
        const Match name = xml.take("plist");
        if (name != Match::Whole)
            return name == Match::CutShort;
        if (!xml.nameEnds(">"))
            return false;
        // No internal subset: a plist's document type has none, and entities are no settings.
        const std::optional<bool> closed = xml.skipTag("[<");
        if (!closed)
            return true;
        if (!*closed)
            return false;
    }
    // The root element, then the dictionary.
    const Match plist = xml.take("<plist");
    if (plist != Match::Whole)
        return plist == Match::CutShort;
    if (!xml.nameEnds(">"))
        return false;
    const std::optional<bool> opened = xml.skipTag("<");
    if (!opened)
        return true;
    // A '<' inside the tag, or the empty root "<plist/>", cannot hold a dictionary.
    if (!*opened || xml.previous() == '/')
        return false;
    if (const std::optional<bool> ended = xml.skipBlanksAndComments())
        return *ended;
    const Match dict = xml.take("<dict");
    if (dict != Match::Whole)
        return dict == Match::CutShort;
    // "<dict" must end at a blank, '>', '/' or the end of the bytes, so "<dict/>" passes and
    // "<dictionary" does not.
    return xml.nameEnds(">/");
}

Error plistError(const QString& reason)
{
    // Every failure in this file is reported through this one error domain and code, with the
    // reason as its description.
    return Error(NSCocoaErrorDomain, 3840, {{NSLocalizedDescriptionKey, reason}});
}

} // namespace

bool PropertyList::canEncodeDate(const QDateTime& date)
{
    // This applies the same range test that toNode uses, so a date accepted here does not make
    // toXml fail on range.
    return plistDate(date).has_value();
}

bool PropertyList::isPropertyList(const QVariant& v)
{
    // Only exact property-list types pass, so an Int, a QStringList or a QUrl gives false although
    // normalized accepts them. An empty list or map gives true.
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& item : v.toList())
            if (!isPropertyList(item))
                return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isPropertyList(it.value()))
                return false;
        return true;
    }
    default:
        return false;
    }
}

QVariant PropertyList::normalized(const QVariant& v)
{
    // An invalid result anywhere inside a container invalidates the whole container, so callers
    // test only the top value.
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return v;
    case QMetaType::QDateTime:
        // An invalid date has no property-list form. A valid one is converted to UTC, matching
        // what fromNode returns.
        return v.toDateTime().isValid() ? QVariant(v.toDateTime().toUTC()) : QVariant();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(qlonglong(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(qlonglong(v.toULongLong()));
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // Values above the qint64 maximum clamp to it: 18446744073709551615 becomes
        // 9223372036854775807.
        return QVariant(u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qlonglong(u));
    }
    case QMetaType::Float:
        return QVariant(double(v.toFloat()));
    case QMetaType::QUrl:
        return QVariant(v.toUrl().toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& item : v.toList()) {
            QVariant n = normalized(item);
            if (!n.isValid())
                return {};
            out << n;
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QVariant n = normalized(it.value());
            if (!n.isValid())
                return {};
            out.insert(it.key(), n);
        }
        return QVariant(out);
    }
    default:
        return {};
    }
}

namespace {

QString xmlCharactersOnly(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c))
            text[i] = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QVariant PropertyList::withXmlCharactersOnly(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return QVariant(xmlCharactersOnly(value.toString()));
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& item : value.toList())
            out << withXmlCharactersOnly(item);
        return QVariant(out);
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(xmlCharactersOnly(it.key()), withXmlCharactersOnly(it.value()));
        return QVariant(out);
    }
    default:
        return value;
    }
}

QByteArray PropertyList::toXml(const QVariant& value, Error* error)
{
    // Normalising first lets int, float, QUrl and similar values be written. An invalid result or
    // an unconvertible value stops here with the error.
    const QVariant n = normalized(value);
    PlistHolder root;
    root.node = n.isValid() ? toNode(n) : nullptr;
    if (!root.node) {
        setError(error, plistError(QStringLiteral("The value cannot be written as a property list.")));
        return {};
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    if (!xml) {
        setError(error, plistError(QStringLiteral("The property list could not be encoded.")));
        return {};
    }
    // The text is copied out before libplist's buffer is released.
    QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return out;
}

bool PropertyList::mayBecomeDictionary(QByteArrayView bytes)
{
    if (bytes.size() < 6)
        return QByteArrayView("bplist").startsWith(bytes) || xmlMayBecomeDictionary(bytes);
    if (bytes.startsWith("bplist"))
        return binaryTopIsDictionary(bytes).value_or(true);
    return xmlMayBecomeDictionary(bytes);
}

QVariant PropertyList::fromXmlData(const QByteArray& data, Error* error)
{
    // The binary signature is refused before delegating, so fromData only ever parses these bytes
    // as XML.
    if (data.startsWith("bplist00")) {
        setError(error, plistError(QStringLiteral("An XML property list was expected.")));
        return {};
    }
    return fromData(data, error);
}

QVariant PropertyList::fromData(const QByteArray& data, Error* error)
{
    PlistHolder root;
    // The format comes from the bytes alone: the "bplist00" prefix means binary, and "<plist"
    // anywhere means XML. Anything else is never parsed and ends in the format error.
    const bool binary = data.startsWith("bplist00");
    const bool xml = !binary && data.contains("<plist");
    if (xml && !xmlNestingWithinLimit(data)) {
        setError(error, plistError(QStringLiteral("The property list is nested too deeply.")));
        return {};
    }
    // libplist takes a 32-bit length, so larger data is not parsed and falls through to the format
    // error.
    if (data.size() < std::numeric_limits<uint32_t>::max() && (binary || xml)) {
        if (binary)
            plist_from_bin(data.constData(), uint32_t(data.size()), &root.node);
        else
            plist_from_xml(data.constData(), uint32_t(data.size()), &root.node);
    }
    QVariant v = root.node ? fromNode(root.node, 0) : QVariant();
    if (!v.isValid())
        setError(error, plistError(QStringLiteral("The data couldn’t be read because it isn’t in the correct format.")));
    return v;
}
