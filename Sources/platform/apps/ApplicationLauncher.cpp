/*
 * Starts, reaches and finds application bundles. executableForBundle is the gate for every launch:
 * it reads CFBundleExecutable from the bundle's Info dictionary and accepts only a plain file name
 * that is a runnable file under Contents/MacOS. Open and Apple-event requests first check whether
 * the bundle's identifier is owned on the session bus and, if so, use that instance; otherwise
 * they fall back to a detached start. applicationURLsForURL reads installed desktop entries
 * instead and does not use the bus.
 */
#include "platform/apps/ApplicationLauncher.h"

#include "platform/apps/Application.h"
#include "platform/apps/Bundle.h"
#include "platform/bus/BusName.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/ProcessLaunch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

QString NSFileTypeForHFSTypeCode(const QString& code)
{
    // For example, "abou" gives "'abou'"; the code itself is not checked.
    return QLatin1Char('\'') + code + QLatin1Char('\'');
}

QString ApplicationLauncher::executableForBundle(const QUrl& bundleURL, Error* error)
{
    const auto bundle = Bundle::bundleWithPath(bundleURL.toLocalFile());
    if (!bundle) {
        setError(error, ovLaunchError(ENOENT, QStringLiteral("The application “%1” can’t be found.").arg(bundleURL.toLocalFile())));
        return {};
    }
    const QString name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString();
    // Only a plain file name: no folders, no "..", nothing that leaves Contents/MacOS.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        setError(error, ovLaunchError(ENOEXEC, QStringLiteral("The application “%1” has no valid executable name.").arg(bundle->bundlePath())));
        return {};
    }
    const QString exe = bundle->contentsPath() + QStringLiteral("/MacOS/") + name;
    const QFileInfo info(exe);
    if (!info.isFile() || !info.isExecutable()) {
        setError(error, ovLaunchError(ENOEXEC, QStringLiteral("The application “%1” can’t be opened.").arg(bundle->bundlePath())));
        return {};
    }
    return exe;
}

bool ApplicationLauncher::launchApplicationAtURL(const QUrl& bundleURL, const QStringList& arguments, Error* error)
{
    const QString exe = executableForBundle(bundleURL, error);
    if (exe.isEmpty())
        return false;
    // The executable is argument zero, followed by the caller's arguments.
    return ovStartDetached(QStringList{exe} + arguments, QString(), QString(), error);
}

bool ApplicationLauncher::openApplicationAtURL(const QUrl& bundleURL, Error* error)
{
    // The executable is checked even when an instance is already running, so a bundle without a
    // valid one fails either way; a bundle without an identifier is always started.
    const QString exe = executableForBundle(bundleURL, error);
    if (exe.isEmpty())
        return false;
    const auto bundle = Bundle::bundleWithPath(bundleURL.toLocalFile());
    const QString identifier = bundle ? bundle->bundleIdentifier() : QString();
    if (!identifier.isEmpty() && BusName::isOwned(identifier))
        return true;
    return launchApplicationAtURL(bundleURL, {}, error);
}

bool ApplicationLauncher::launchApplicationAtURLWithAppleEvent(const QUrl& bundleURL, const QString& eventClass,
                                                               const QString& eventID, Error* error)
{
    const auto bundle = Bundle::bundleWithPath(bundleURL.toLocalFile());
    const QString identifier = bundle ? bundle->bundleIdentifier() : QString();
    if (!identifier.isEmpty() && BusName::isOwned(identifier)) {
        QDBusMessage call = QDBusMessage::createMethodCall(identifier, TallywickApplicationPath, TallywickApplicationInterface,
                                                           QStringLiteral("HandleAppleEvent"));
        call << eventClass << eventID;
        // send only queues the call and does not wait for a reply. If it can't be queued, the
        // program is started instead, and a started copy that finds the name owned forwards the
        // launch event to the owner.
        if (QDBusConnection::sessionBus().send(call))
            return true;
    }
    // Class and id travel as one argument, so "aevt" plus "quit" gives "aevtquit"; the receiver
    // splits it after four characters.
    return launchApplicationAtURL(bundleURL, {Application::launchAppleEventArgument(), eventClass + eventID}, error);
}

bool ApplicationLauncher::terminateRunningApplication(const QString& bundleIdentifier)
{
    if (!BusName::isOwned(bundleIdentifier))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(bundleIdentifier, TallywickApplicationPath, TallywickApplicationInterface,
                                                       QStringLiteral("Terminate"));
    // Returns as soon as the call is queued and does not wait for the program to quit.
    return QDBusConnection::sessionBus().send(call);
}

QStringList ApplicationLauncher::applicationURLsForURL(const QUrl& url)
{
    // The scheme is lowercased, so "HTTPS:" looks for x-scheme-handler/https.
    const QString mime = QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
    QStringList found;
    QSet<QString> seenBundles;
    for (const DesktopEntry::InstalledFile& file : DesktopEntry::installedFiles()) {
        const QString& path = file.path;
        const auto entry = DesktopEntry::load(path);
        if (!entry || entry->hidden || !entry->mimeTypes.contains(mime))
            continue;
        const auto exec = DesktopEntry::splitExec(entry->exec);
        const QString program = exec && !exec->isEmpty() ? exec->first() : QString();
        // A program inside a bundle tree stands for its bundle.
        const int app = program.lastIndexOf(QStringLiteral(".app/Contents/MacOS/"));
        // For "/opt/X.app/Contents/MacOS/x" the match starts at ".app", and left(app + 4) keeps
        // "/opt/X.app"; when there is no Exec program, the desktop file's own path is listed.
        const QString application = app >= 0 ? program.left(app + 4) : (program.isEmpty() ? path : program);
        // Several entries that start one bundle (under any spelling of its path) are one
        // installed copy.
        const QString canonical = QFileInfo(application).canonicalFilePath();
        // A path that doesn't exist has no canonical form, so it is compared in cleaned form
        // instead; the first entry in installedFiles order wins.
        const QString key = canonical.isEmpty() ? QDir::cleanPath(application) : canonical;
        if (seenBundles.contains(key))
            continue;
        seenBundles.insert(key);
        found << application;
    }
    return found;
}
