/*
 * Starts, signals and locates applications on a desktop that follows the XDG conventions. A bundle
 * is resolved to its executable under Contents/MacOS and started as a detached process. An event
 * goes over the session D-Bus when the bundle's identifier owns a bus name, and otherwise becomes
 * a launch argument of a new process. Handlers for a URL scheme come from desktop entries in the
 * XDG application folders, earlier folders taking precedence. A handler whose program lies inside
 * a bundle is reported by the bundle's path.
 */
#include "platform/ApplicationLauncher.h"

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/BusName.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QFile>
#include <QMap>

#include <cerrno>

namespace {

// ENOENT is the default; callers pass ENOEXEC or ECHILD for the other failures.
Error launchError(const QString& description, int code = ENOENT)
{
    return Error(NSPOSIXErrorDomain, code, {{NSLocalizedDescriptionKey, description}});
}

// The keys of a desktop entry's main group (localized keys are left out).
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    // An unreadable file yields an empty map, which callers treat as an entry with no MimeType.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inMain = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group, so keys from action groups are not mixed
            // in.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines with no '=' or with an empty key. A later duplicate key replaces the
        // earlier one.
        if (inMain && eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

QString NSFileTypeForHFSTypeCode(const QString& code)
{
    // Wraps the code in single quotes; for example, "ABCD" gives "'ABCD'".
    return QLatin1Char('\'') + code + QLatin1Char('\'');
}

QString ApplicationLauncher::executableForBundle(const QUrl& bundleURL, Error* error)
{
    const auto bundle = Bundle::bundleWithPath(bundleURL.toLocalFile());
    if (!bundle) {
        setError(error, launchError(QStringLiteral("The application “%1” can’t be found.").arg(bundleURL.toLocalFile())));
        return {};
    }
    // A missing key gives an empty name, which fails the check below.
    const QString name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString();
    // Only a plain file name: no folders, no "..", nothing that leaves Contents/MacOS.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        setError(error, launchError(QStringLiteral("The application “%1” has no valid executable name.").arg(bundle->bundlePath()), ENOEXEC));
        return {};
    }
    const QString exe = bundle->contentsPath() + QStringLiteral("/MacOS/") + name;
    const QFileInfo info(exe);
    // isFile rules out folders and dangling links; isExecutable requires execute permission for
    // this user.
    if (!info.isFile() || !info.isExecutable()) {
        setError(error, launchError(QStringLiteral("The application “%1” can’t be opened.").arg(bundle->bundlePath()), ENOEXEC));
        return {};
    }
    return exe;
}

bool ApplicationLauncher::launchApplicationAtURL(const QUrl& bundleURL, const QStringList& arguments, Error* error)
{
    const QString exe = executableForBundle(bundleURL, error);
    if (exe.isEmpty())
        return false;
    qint64 pid = 0;
    if (!QProcess::startDetached(exe, arguments, QString(), &pid)) {
        setError(error, launchError(QStringLiteral("The application “%1” could not be launched.").arg(exe), ECHILD));
        return false;
    }
    return true;
}

bool ApplicationLauncher::launchApplicationAtURLWithAppleEvent(const QUrl& bundleURL, const QString& eventClass,
                                                               const QString& eventID, Error* error)
{
    const auto bundle = Bundle::bundleWithPath(bundleURL.toLocalFile());
    const QString identifier = bundle ? bundle->bundleIdentifier() : QString();
    // Only a bundle whose identifier already owns a bus name gets the D-Bus call. send returns
    // once the call is queued and waits for no reply, so a failure inside the handler is not seen
    // here.
    if (!identifier.isEmpty() && BusName::isOwned(identifier)) {
        QDBusMessage call = QDBusMessage::createMethodCall(identifier, TallywickApplicationPath, TallywickApplicationInterface,
                                                           QStringLiteral("HandleAppleEvent"));
        call << eventClass << eventID;
        if (QDBusConnection::sessionBus().send(call))
            return true;
    }
    // Otherwise a new process gets the launch flag followed by class and ID joined into one
    // argument; for example, "ABCD" and "EFGH" give "ABCDEFGH".
    return launchApplicationAtURL(bundleURL, {Application::launchAppleEventArgument(), eventClass + eventID}, error);
}

bool ApplicationLauncher::terminateRunningApplication(const QString& bundleIdentifier)
{
    // False when nothing owns the name. True only means the call was queued, not that the program
    // quit.
    if (!BusName::isOwned(bundleIdentifier))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(bundleIdentifier, TallywickApplicationPath, TallywickApplicationInterface,
                                                       QStringLiteral("Terminate"));
    return QDBusConnection::sessionBus().send(call);
}

QStringList ApplicationLauncher::applicationFolders()
{
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or empty XDG_DATA_HOME falls back to ~/.local/share.
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    folders << dataHome + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    // The user folder comes first, then the system folders in XDG_DATA_DIRS order; this order sets
    // the precedence in applicationURLsForURL.
    for (const QString& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << d + QStringLiteral("/applications");
    return folders;
}

QStringList ApplicationLauncher::applicationURLsForURL(const QUrl& url)
{
    // Scheme handlers declare this MIME type; for example, mailto: URLs match
    // x-scheme-handler/mailto.
    const QString mime = QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
    QStringList found;
    QStringList seenIds;
    for (const QString& folder : applicationFolders()) {
        QDir dir(folder);
        // Sorted by name, so results within one folder come in file-name order.
        const QStringList entries = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QString& entry : entries) {
            if (seenIds.contains(entry))
                continue; // an earlier folder's entry of the same id hides this one
            // The id is recorded before the checks, so a hidden or non-matching entry still hides
            // later entries with the same file name.
            seenIds << entry;
            const QMap<QString, QString> desktop = readDesktopEntry(dir.filePath(entry));
            const QStringList mimeTypes = desktop.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            if (!mimeTypes.contains(mime) || desktop.value(QStringLiteral("Hidden")) == QLatin1String("true"))
                continue;
            const QString exec = desktop.value(QStringLiteral("Exec"));
            QString program;
            // A quoted Exec gives the text between the first pair of quotes, or the rest of the
            // line when the quote is never closed; otherwise the first space-separated word is
            // taken.
            if (exec.startsWith(QLatin1Char('"'))) {
                const int end = exec.indexOf(QLatin1Char('"'), 1);
                program = exec.mid(1, end < 0 ? -1 : end - 1);
            } else {
                program = exec.section(QLatin1Char(' '), 0, 0);
            }
            // A program inside a bundle tree stands for its bundle.
            const int app = program.lastIndexOf(QStringLiteral(".app/Contents/MacOS/"));
            // left(app + 4) keeps the path up to ".app"; for example, /opt/X.app/Contents/MacOS/x
            // gives /opt/X.app. An empty Exec reports the desktop file's own path.
            found << (app >= 0 ? program.left(app + 4) : (program.isEmpty() ? dir.filePath(entry) : program));
        }
    }
    return found;
}
