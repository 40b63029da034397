/*
 * Helpers for the support e-mail and for the Dropbox screenshot-sharing check. The e-mail path
 * builds a mailto URL from the support-address macro with a percent-encoded subject and body, and
 * the body ends with a system report formatted from FeedbackSystemInfo in CR-separated lines. The
 * sharing check runs three steps in order: a running application whose versions pass the minimum,
 * a folder path read from the host database file, and an existing Screenshots directory inside
 * that folder. A test hook can replace the running-application lookup under a mutex.
 */
#include "core/CommonFunctions.h"

#include "BuildSettings.h"
#include "core/AppUserDefaults.h"
#include "core/OVStandardVersionComparator.h"
#include "platform/apps/Bundle.h"
#include "platform/i18n/Calendar.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/files/FileManager.h"
#include "platform/base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <QStringDecoder>
#include <QSysInfo>

namespace {

QString percentEncoded(const QString& text)
{
    // Every character except the unreserved ones is encoded, so an & or = in the subject cannot
    // split the query, and the result is plain ASCII.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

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
    // The provider is copied under the lock and called outside it.
    RunningApplicationsProvider provider;
    {
        QMutexLocker lock(&providerMutex());
        provider = runningApplicationsProvider();
    }
    if (provider)
        return provider(bundleIdentifier);
    // With no test provider set, the workspace answers.
    return Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(bundleIdentifier);
}

QString withoutDropboxPrefix(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    // Removes every occurrence of "Dropbox ", not only a leading one; a value that is not a string
    // gives a null string.
    return value.toString().remove(QStringLiteral("Dropbox "));
}

QString readVersionFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 256 bytes and trims them. A file holding only whitespace returns a null
    // string, the same as an unreadable one, so callers test isNull.
    const QString text = QString::fromUtf8(file.read(256)).trimmed();
    return text.isEmpty() ? QString() : text;
}

bool isOlderThanMinimum(const QString& version)
{
    // True when the minimum version compares as newer than the given one.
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
        // 0x0A to 0x0D covers LF, VT, FF and CR. "a\nb" gives "a" and "b"; a trailing newline adds
        // a final empty piece, and empty text gives one empty piece.
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) {
            pieces << current;
            current.clear();
        } else {
            current.append(c);
        }
    }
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
    // The encoding comes from a byte-order mark; without one, UTF-8 is used.
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Drops a leading U+FEFF left in the text, so the first piece does not start with it.
    if (!text.isEmpty() && text.at(0) == QChar(0xFEFF))
        text.remove(0, 1);
    return text;
}

} // namespace

// Support e-mail ---------------------------------------------------------------------------

QUrl SupportEmailURL(const QString& subject, const QString& body)
{
    const QString text = QStringLiteral("mailto:") + QStringLiteral(TALLYWICK_SUPPORT_EMAIL)
        + QStringLiteral("?subject=") + percentEncoded(subject) + QStringLiteral("&body=") + percentEncoded(body);
    // StrictMode rejects a malformed URL; the sender checks validity.
    return QUrl(text, QUrl::StrictMode);
}

void SendSupportEmailWithSubjectAndBody(const QString& subject, const QString& body)
{
    const QUrl url = SupportEmailURL(subject, body);
    // An invalid URL, or one with another scheme, is logged and never opened.
    if (!url.isValid() || url.scheme() != QLatin1String("mailto")) {
        OVLogError("Was not able to create the mailto: URL");
        return;
    }
    if (!Workspace::sharedWorkspace().openURL(url))
        OVLogError("Was not able to open the mailto: URL");
}

QString FeedbackEmailBody()
{
    // CR line breaks, as in the report: two empty lines and a dashed line come before it.
    return QStringLiteral("\r\r---\r") + FeedbackSystemInfoText();
}

void SendFeedbackEmail()
{
    SendSupportEmailWithSubjectAndBody(QStringLiteral("Tallywick Feedback"), FeedbackEmailBody());
}

FeedbackSystemInfo CurrentFeedbackSystemInfo()
{
    FeedbackSystemInfo info;
    const QVariant version = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    // A version that is not a string leaves the field empty.
    info.bundleVersion = version.typeId() == QMetaType::QString ? version.toString() : QString();
    info.revision = QStringLiteral(TALLYWICK_REVISION);
    info.operatingSystemVersion = ovFormat("Version %@ (%@; kernel %@)", QSysInfo::productVersion(),
                                           QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
    // Screens are counted only when a GUI application is running; otherwise screenCount stays as
    // initialised.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        info.screenCount = QGuiApplication::screens().size();
    info.localeIdentifier = Calendar::currentLocaleIdentifier();
    // The user's language list (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) stands for the global
    // "AppleLanguages" setting.
    info.preferredLanguages = ovPreferredLanguages();

    DateFormatter formatter;
    formatter.setDateStyle(DateFormatterStyle::None);
    formatter.setTimeStyle(DateFormatterStyle::Medium);
    info.mediumTimeFormat = formatter.dateFormat();

    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    info.screencaptureName = screencapture.stringForKey(QStringLiteral("name"));
    info.screencaptureType = screencapture.stringForKey(QStringLiteral("type"));
    info.screencaptureLocation = screencapture.stringForKey(QStringLiteral("location"));
    // Set only when the key is stored or registered, so an absent key reports nothing rather than
    // NO.
    if (screencapture.objectForKey(QStringLiteral("include-date")).isValid())
        info.screencaptureIncludeDate = screencapture.boolForKey(QStringLiteral("include-date"));
    return info;
}

QString FeedbackSystemInfoText(const FeedbackSystemInfo& info)
{
    QString text;
    text += ovFormat("Tallywick version %@ (%@)\r", info.bundleVersion, info.revision);
    text += ovFormat("Mac OS X %@\r", info.operatingSystemVersion);
    // Singular only for exactly one; 0 or 2 gives "0 displays" or "2 displays".
    text += info.screenCount == 1 ? QStringLiteral("1 display") : ovFormat("%@ displays", info.screenCount);
    text += QLatin1Char('\r');
    text += ovFormat("NSLocaleIdentifier: %@\r", info.localeIdentifier);
    text += QStringLiteral("Language Prefs: ");
    // At most the first three languages are shown; without a list the label stands alone.
    if (info.preferredLanguages)
        text += info.preferredLanguages->mid(0, 3).join(QStringLiteral(", "));
    text += QLatin1Char('\r');
    text += ovFormat("Med Time Format: \"%@\"\r", info.mediumTimeFormat);

    const bool anyCustom = !info.screencaptureName.isNull() || !info.screencaptureType.isNull()
        || !info.screencaptureLocation.isNull() || info.screencaptureIncludeDate.has_value();
    // The section appears only when at least one of the four values was read.
    if (anyCustom) {
        text += QStringLiteral("Custom Screencapture Prefs:");
        const std::pair<const char*, const QString*> texts[] = {
            {"name", &info.screencaptureName},
            {"type", &info.screencaptureType},
            {"location", &info.screencaptureLocation},
        };
        for (const auto& [key, value] : texts) {
            if (!value->isNull())
                text += ovFormat(" %@ = \"%@\"", key, *value);
        }
        if (info.screencaptureIncludeDate)
            text += ovFormat(" %@ = %@", "include-date", *info.screencaptureIncludeDate ? "YES" : "NO");
    }
    // Every report ends with CR, whether or not the section was written.
    text += QLatin1Char('\r');
    return text;
}

QString FeedbackSystemInfoText()
{
    return FeedbackSystemInfoText(CurrentFeedbackSystemInfo());
}

// Dropbox screenshot sharing ---------------------------------------------------------------

void SetRunningApplicationsProviderForTesting(RunningApplicationsProvider provider)
{
    QMutexLocker lock(&providerMutex());
    // An empty provider makes runningApplications fall back to the workspace.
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
    // When the executable lies in X/Contents/MacOS, the versions come from the bundle at X. Once
    // that layout matches, the VERSION files are not tried, even if no bundle loads.
    if (macOS.dirName() == QLatin1String("MacOS") && contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
        QDir app = contents;
        if (app.cdUp()) {
            if (auto bundle = Bundle::bundleWithPath(app.path())) {
                versions.bundleVersion = withoutDropboxPrefix(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
                versions.shortVersion = withoutDropboxPrefix(
                    bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")));
            }
            return versions;
        }
    }
    // Otherwise a VERSION file beside the executable is tried, then one in its parent directory.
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
    // Only the first running instance is considered.
    const RunningApplication& application = running.first();
    const DropboxVersions versions = DropboxApplicationVersions(application);
    // Both the bundle version and the short version must pass the minimum check.
    if (isOlderThanMinimum(versions.bundleVersion) || isOlderThanMinimum(versions.shortVersion))
        return std::nullopt;
    return application;
}

QUrl DropboxSettingsDirectoryURL()
{
    return QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/.dropbox/"));
}

QUrl DropboxHostDatabaseURL()
{
    return QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/.dropbox/host.db"));
}

QUrl DropboxFolderURL()
{
    const std::optional<QString> text = readTextDetectingEncoding(DropboxHostDatabaseURL().toLocalFile());
    if (!text)
        return {};
    const QStringList pieces = splitAtNewlines(*text);
    // The folder is on the second line (index 1), so a file with a single line gives no URL.
    if (pieces.size() < 2)
        return {};
    const QByteArray encoded = pieces.at(1).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        decoded = QByteArray::fromBase64Encoding(encoded);
    if (!decoded)
        return {};
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString path = utf8(*decoded);
    // Invalid UTF-8 or an empty path gives an empty URL.
    if (utf8.hasError() || path.isEmpty())
        return {};
    return QUrl::fromLocalFile(path);
}

bool IsDropboxScreenshotSharingPossible()
{
    if (!RunningDropboxApplication())
        return false;
    const QUrl folder = DropboxFolderURL();
    // An empty URL from any failed step of DropboxFolderURL ends the check here.
    if (!folder.isValid() || folder.isEmpty())
        return false;
    bool isDirectory = false;
    const QString screenshots = QDir(folder.toLocalFile()).filePath(QStringLiteral("Screenshots"));
    // True only when the path exists and is a directory; a plain file named Screenshots gives
    // false.
    return FileManager::defaultManager().fileExistsAtPath(screenshots, &isDirectory) && isDirectory;
}
