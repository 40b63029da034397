/*
 * Decides whether screenshots can go to Dropbox in three steps. First it finds the running client,
 * from the workspace or from a provider that tests install. Next it reads the client's versions
 * and rejects anything below 2.4.0. Last it decodes the Dropbox folder from host.db and requires a
 * "Screenshots" directory inside that folder. The test provider is the only shared state, and one
 * mutex guards it.
 */
#include "core/DropboxScreenshotSharing.h"

#include "core/OVStandardVersionComparator.h"
#include "core/PlatformConfiguration.h"
#include "platform/apps/Bundle.h"
#include "platform/base/XdgBaseDirectories.h"
#include "platform/files/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>

namespace {

QMutex& providerMutex()
{
    static QMutex mutex;
    return mutex;
}

RunningApplicationsProvider& runningApplicationsProvider()
{
    static RunningApplicationsProvider provider;
    return provider;
}

QList<RunningApplication> runningApplications(const QString& bundleIdentifier)
{
    // The provider is copied under the lock and called after the lock is released. The mutex is
    // therefore not held during a slow lookup. A provider that itself calls
    // SetRunningApplicationsProviderForTesting does not block on the non-recursive mutex.
    RunningApplicationsProvider provider;
    {
        QMutexLocker lock(&providerMutex());
        provider = runningApplicationsProvider();
    }
    if (provider)
        return provider(bundleIdentifier);
    ConfigurePlatformForTallywick();
    return Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(bundleIdentifier);
}

QString withoutDropboxPrefix(const QVariant& value)
{
    // Only a string value counts. A missing key or a value of any other type gives null text.
    if (value.typeId() != QMetaType::QString)
        return {};
    // Every occurrence is removed, e.g. "Dropbox 3.1.0" becomes "3.1.0".
    return value.toString().remove(QStringLiteral("Dropbox "));
}

QString readVersionFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 256 bytes and trims them. A file that is empty or only whitespace gives null,
    // so the caller goes on to the next place.
    const QString text = QString::fromUtf8(file.read(256)).trimmed();
    return text.isEmpty() ? QString() : text;
}

bool isOlderThanMinimum(const QString& version)
{
    // The result is "descending" only when the minimum is greater, so "2.3.9" is too old and
    // "2.4.0" passes.
    return OVStandardVersionComparator::defaultComparator().compareVersion(DropboxMinimumVersion, version)
        == NSOrderedDescending;
}

// The platform's newline set: LF, VT, FF, CR, NEL, LS and PS each end a piece.
QStringList splitAtNewlines(const QString& text)
{
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The range 0x0A to 0x0D covers LF, VT, FF and CR. A CRLF pair therefore makes two breaks:
        // "a\r\nb" splits into "a", "" and "b".
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) {
            pieces << current;
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last piece is always added, so "a\n" gives "a" and "".
    pieces << current;
    return pieces;
}

// The text of a file in the encoding its byte-order mark names, else UTF-8; null on failure.
std::optional<QString> readTextDetectingEncoding(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    // Without a byte-order mark the bytes are decoded as UTF-8. Any decoding error makes the whole
    // read fail.
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // The decoder can leave the byte-order mark as a leading U+FEFF, which would stick to the
    // first line. Removing it keeps the first line clean.
    if (!text.isEmpty() && text.at(0) == QChar(0xFEFF))
        text.remove(0, 1);
    return text;
}

} // namespace

void SetRunningApplicationsProviderForTesting(RunningApplicationsProvider provider)
{
    QMutexLocker lock(&providerMutex());
    runningApplicationsProvider() = std::move(provider);
}

DropboxVersions DropboxApplicationVersions(const RunningApplication& application)
{
    DropboxVersions versions;
    if (application.executablePath.isEmpty())
        return versions;
    const QFileInfo executable(application.executablePath);
    const QDir macOS = executable.dir();
    QDir contents = macOS;
    // Matches an executable at X/Contents/MacOS/name. cdUp moves "contents" up one level, so the
    // second name test checks the parent folder.
    if (macOS.dirName() == QLatin1String("MacOS") && contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
        QDir app = contents;
        if (app.cdUp()) {
            // If the bundle at X cannot be loaded, both versions stay null. The VERSION files are
            // not tried in that case.
            if (auto bundle = Bundle::bundleWithPath(app.path())) {
                versions.bundleVersion = withoutDropboxPrefix(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
                versions.shortVersion = withoutDropboxPrefix(
                    bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")));
            }
            return versions;
        }
    }
    // First tries the folder of the executable, then the folder one level above it.
    QString version = readVersionFile(macOS.filePath(QStringLiteral("VERSION")));
    if (version.isNull())
        version = readVersionFile(QFileInfo(macOS.path()).dir().filePath(QStringLiteral("VERSION")));
    if (!version.isNull())
        versions.bundleVersion = versions.shortVersion = version.remove(QStringLiteral("Dropbox "));
    return versions;
}

std::optional<RunningApplication> RunningDropboxApplication()
{
    const QList<RunningApplication> running = runningApplications(DropboxBundleIdentifier);
    if (running.isEmpty())
        return std::nullopt;
    // Only the first running instance is checked.
    const RunningApplication& application = running.first();
    const DropboxVersions versions = DropboxApplicationVersions(application);
    // Either version alone being too old rejects the client.
    if (isOlderThanMinimum(versions.bundleVersion) || isOlderThanMinimum(versions.shortVersion))
        return std::nullopt;
    return application;
}

QUrl DropboxSettingsDirectoryURL()
{
    // The trailing "/" makes the URL name the folder itself.
    return QUrl::fromLocalFile(XdgBaseDirectories::homeFolder() + QStringLiteral("/.dropbox/"));
}

QUrl DropboxHostDatabaseURL()
{
    return QUrl::fromLocalFile(XdgBaseDirectories::homeFolder() + QStringLiteral("/.dropbox/host.db"));
}

QUrl DropboxFolderURL()
{
    const std::optional<QString> text = readTextDetectingEncoding(DropboxHostDatabaseURL().toLocalFile());
    if (!text)
        return {};
    const QStringList pieces = splitAtNewlines(*text);
    if (pieces.size() < 2)
        return {};
    // Base64 text is ASCII, so Latin-1 keeps its bytes unchanged.
    const QByteArray encoded = pieces.at(1).toLatin1();
    // Strict decoding is tried first. If it fails, a lenient pass decodes again and skips invalid
    // characters.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        decoded = QByteArray::fromBase64Encoding(encoded);
    if (!decoded)
        return {};
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString path = utf8(*decoded);
    // A decoding error or an empty path gives an invalid URL.
    if (utf8.hasError() || path.isEmpty())
        return {};
    return QUrl::fromLocalFile(path);
}

bool IsDropboxScreenshotSharingPossible()
{
    if (!RunningDropboxApplication())
        return false;
    const QUrl folder = DropboxFolderURL();
    // Both an invalid URL and an empty URL mean there is no usable folder.
    if (!folder.isValid() || folder.isEmpty())
        return false;
    bool isDirectory = false;
    const QString screenshots = QDir(folder.toLocalFile()).filePath(QStringLiteral("Screenshots"));
    // The path must exist and be a directory; a plain file named "Screenshots" fails.
    return FileManager::defaultManager().fileExistsAtPath(screenshots, &isDirectory) && isDirectory;
}
