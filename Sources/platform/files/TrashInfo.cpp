/*
 * Writes and reads .trashinfo entries. text writes a percent-encoded Path and a DeletionDate;
 * parse keeps the first Path and DeletionDate of the "[Trash Info]" group; originalPaths turns the
 * stored Path into candidate absolute paths.
 */
#include "platform/files/TrashInfo.h"

#include <QDir>
#include <QFile>

namespace {

const char* const DateFormat = "yyyy-MM-dd'T'HH:mm:ss";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the value can be percent-encoded text: printable ASCII only, and every "%" the start
// of an escape. A path written unescaped with a blank, a letter beyond ASCII or a lone "%" is not.
bool isPercentEncoded(const QByteArray& value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return false;
        // The i + 2 test rejects a "%" among the last two bytes, so "a%4" is not an encoding.
        if (c == '%' && (i + 2 >= value.size() || !isHexDigit(value.at(i + 1)) || !isHexDigit(value.at(i + 2))))
            return false;
    }
    return true;
}

QString resolved(const QString& path, const QString& topFolder)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    // A relative "home/u/x" with top folder "/mnt" gives "/mnt/home/u/x".
    return QDir::cleanPath(topFolder + QLatin1Char('/') + path);
}

} // namespace

QByteArray TrashInfo::text(const QString& originalPath, const QDateTime& deletionDate)
{
    // The file system's bytes, escaped as a URI path: everything but unreserved letters and "/".
    return QByteArrayLiteral("[Trash Info]\nPath=") + QFile::encodeName(originalPath).toPercentEncoding("/")
        + QByteArrayLiteral("\nDeletionDate=") + deletionDate.toString(QLatin1String(DateFormat)).toLatin1() + '\n';
}

bool TrashInfo::parse(const QByteArray& text, TrashInfo* info)
{
    bool inGroup = false;
    bool hasPath = false;
    bool hasDate = false;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Each group header switches reading on or off, so keys in any other group are skipped.
        if (line.startsWith('[')) {
            inGroup = line == "[Trash Info]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals < 0)
            continue;
        // Only the key is trimmed, so the Path value keeps its bytes as written.
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (key == "Path" && !hasPath) {
            info->pathValue = value;
            hasPath = true;
        } else if (key == "DeletionDate" && !hasDate) {
            // left(19) is exactly the length of the format, dropping any fraction or zone suffix.
            // A malformed date stays invalid but still counts as seen.
            info->deletionDate = QDateTime::fromString(QString::fromLatin1(value.trimmed().left(19)),
                                                       QLatin1String(DateFormat));
            hasDate = true;
        }
    }
    // DeletionDate is optional; a missing or empty Path fails the parse.
    return hasPath && !info->pathValue.isEmpty();
}

QStringList TrashInfo::originalPaths(const QString& topFolder) const
{
    const QString asWritten = resolved(QFile::decodeName(pathValue), topFolder);
    if (!isPercentEncoded(pathValue))
        return {asWritten};
    const QString decoded = resolved(QFile::decodeName(QByteArray::fromPercentEncoding(pathValue)), topFolder);
    // "/tmp/a%20b" decodes to "/tmp/a b", so both paths are returned, decoded first; "/tmp/ab"
    // yields one.
    if (decoded == asWritten)
        return {decoded};
    return {decoded, asWritten};
}
