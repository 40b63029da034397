/*
 * Answers which desktop application handles a file or address, opens addresses through xdg-open or
 * a named desktop entry, and finds the running processes of a registered program. Default lookups
 * read the mimeapps.list files in XDG order, then scan the installed entries. An identifier counts
 * only if DesktopEntry resolves it to a path. Registrations of bus-named programs and of
 * executable names share one mutex-guarded structure, which is read when the bus or /proc is
 * searched.
 */
#include "platform/apps/Workspace.h"

#include "platform/bus/BusName.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/OpenerProcess.h"
#include "platform/apps/ProcessLaunch.h"
#include "platform/base/Log.h"
#include "platform/base/XdgBaseDirectories.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>

namespace {

// The programs' registrations: bus-named programs, and executable names by identifier.
struct KnownPrograms {
    // Guards both fields; every reader and writer here takes it, so registration may happen from
    // any thread.
    std::mutex mutex;
    QStringList busNamed;
    QHash<QString, QStringList> executables;
};

KnownPrograms& knownPrograms()
{
    static KnownPrograms programs;
    return programs;
}

bool isBusNamed(const QString& identifier)
{
    KnownPrograms& programs = knownPrograms();
    std::lock_guard lock(programs.mutex);
    return programs.busNamed.contains(identifier);
}

QString executableOf(qint64 pid)
{
    // An empty result, as for a link that cannot be read, leaves the caller to match on the comm
    // name alone.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

QString imageMimeTypeForExtension(const QString& extension)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")}, {QStringLiteral("jpe"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},   {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("tif"), QStringLiteral("image/tiff")},  {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
    };
    // The extension is lowercased first, so PNG and png both give image/png; an extension not in
    // the table gives an empty string.
    return types.value(extension.toLower());
}

// The mimeapps.list files in the order the XDG rules consult them: in each folder, those of
// the current desktops ($XDG_CURRENT_DESKTOP, "gnome-mimeapps.list") before the common one.
QStringList mimeappsListPaths()
{
    QStringList names;
    // The variable may hold several names separated by colons: ubuntu:GNOME gives
    // ubuntu-mimeapps.list, then gnome-mimeapps.list, then mimeapps.list. A name with a slash is
    // skipped, so it cannot point into another folder.
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!desktop.contains(QLatin1Char('/')))
            names << desktop.toLower() + QStringLiteral("-mimeapps.list");
    names << QStringLiteral("mimeapps.list");
    QStringList folders;
    const QString configHome = XdgBaseDirectories::configHome();
    if (!configHome.isEmpty())
        folders << configHome;
    folders += XdgBaseDirectories::configDirectories();
    folders += DesktopEntry::applicationsFolders();
    QStringList paths;
    // Folders are the outer loop, so the user's config folder outranks every system folder; within
    // one folder, the desktop-specific files outrank the common one.
    for (const QString& folder : folders)
        for (const QString& name : names)
            paths << folder + QLatin1Char('/') + name;
    return paths;
}

// The identifiers that the groups of one mimeapps.list or mimeinfo.cache name for a type, in
// the file's order.
QStringList identifiersInGroups(const QString& path, const QStringList& groups, const QString& mimeType)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList identifiers;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A header selects or deselects everything up to the next header; after trimming, it must
        // equal one of the groups exactly, brackets included.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = groups.contains(line);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Values are split on semicolons, so image/png=a.desktop;b.desktop; gives two identifiers;
        // lines outside a wanted group or without a key are skipped.
        if (!inGroup || equals <= 0 || line.left(equals).trimmed() != mimeType)
            continue;
        identifiers += line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return identifiers;
}

QStringList defaultsInList(const QString& path, const QString& mimeType)
{
    return identifiersInGroups(path, {QStringLiteral("[Default Applications]")}, mimeType);
}

// A file's type and the types it derives from; for a file whose type is not known, the image
// types by extension (without a shared MIME database they still have their names).
QStringList fileMimeTypes(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QStringList types;
    // The default type says nothing about the file, so it and the octet-stream ancestor are left
    // out; a PNG gives image/png and then its ancestors.
    if (type.isValid() && !type.isDefault()) {
        types << type.name();
        types += type.allAncestors();
        types.removeAll(QStringLiteral("application/octet-stream"));
    } else {
        const QString known = imageMimeTypeForExtension(QFileInfo(path).suffix());
        if (!known.isEmpty())
            types << known;
    }
    return types;
}

// How an address appears in texts: host and path only, never its query or fragment.
QString shownAddress(const QUrl& url)
{
    // User info is removed as well, so a password in an address never reaches a message.
    return url.isLocalFile() ? url.toLocalFile()
                             : url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The first installed entry, in the applications folders' order, that lists the type.
QString firstEntryListing(const QString& mimeType)
{
    for (const DesktopEntry::InstalledFile& file : DesktopEntry::installedFiles()) {
        const std::optional<DesktopEntry> entry = DesktopEntry::load(file.path);
        // An entry must both list the type and still resolve by identifier through
        // pathForIdentifier.
        if (entry && entry->mimeTypes.contains(mimeType) && !DesktopEntry::pathForIdentifier(file.identifier).isEmpty())
            return file.identifier;
    }
    return {};
}

} // namespace

Workspace& Workspace::sharedWorkspace()
{
    static Workspace workspace;
    return workspace;
}

QString Workspace::desktopEntryPathForIdentifier(const QString& identifier) const
{
    return DesktopEntry::pathForIdentifier(identifier);
}

QString Workspace::defaultApplicationIdentifierForURL(const QUrl& fileURL) const
{
    const QStringList lists = mimeappsListPaths();
    // Types are tried from the most specific first. For each type, every list's defaults and then
    // the scan of installed entries are tried before its parent type, so a default for a parent
    // type does not beat an entry listing the file's own type.
    for (const QString& mimeType : fileMimeTypes(fileURL.toLocalFile())) {
        for (const QString& list : lists)
            for (const QString& id : defaultsInList(list, mimeType))
                if (!DesktopEntry::pathForIdentifier(id).isEmpty())
                    return id;
        const QString listed = firstEntryListing(mimeType);
        if (!listed.isEmpty())
            return listed;
    }
    return {};
}

bool Workspace::hasHandlerForURL(const QUrl& url) const
{
    // The desktop's opener hands what it has no handler for to $BROWSER or, without it, to the
    // first of the browsers it knows by name.
    if (!qEnvironmentVariableIsEmpty("BROWSER"))
        return true;
    static const char* const knownBrowsers[] = {
        "x-www-browser", "firefox", "iceweasel", "seamonkey", "mozilla", "epiphany", "konqueror", "chromium",
        "chromium-browser", "google-chrome", "www-browser", "links2", "elinks", "links", "lynx", "w3m",
    };
    // Finding any one of these on PATH counts as a handler for every address and file, whatever
    // its type.
    for (const char* browser : knownBrowsers)
        if (!QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            return true;
    // Remote addresses are looked up by lowercased scheme (an https address as
    // x-scheme-handler/https); folders as inode/directory.
    QStringList types;
    if (!url.isLocalFile())
        types << QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
    else if (QFileInfo(url.toLocalFile()).isDir())
        types << QStringLiteral("inode/directory");
    else
        types = fileMimeTypes(url.toLocalFile());
    // A file whose type and extension are both unknown counts as openable, leaving the decision to
    // the opener.
    if (types.isEmpty())
        return true;
    QStringList lists = mimeappsListPaths();
    for (const QString& folder : DesktopEntry::applicationsFolders())
        lists << folder + QStringLiteral("/defaults.list") << folder + QStringLiteral("/mimeinfo.cache");
    // Added associations and the cache group count here too, since any handler is enough, not only
    // a default.
    const QStringList groups{QStringLiteral("[Default Applications]"), QStringLiteral("[Added Associations]"),
                             QStringLiteral("[MIME Cache]")};
    for (const QString& mimeType : types) {
        for (const QString& list : lists)
            for (const QString& id : identifiersInGroups(list, groups, mimeType))
                if (!DesktopEntry::pathForIdentifier(id).isEmpty())
                    return true;
    }
    // A cache can be stale: the entries themselves are the last word.
    for (const QString& mimeType : types)
        if (!firstEntryListing(mimeType).isEmpty())
            return true;
    return false;
}

bool Workspace::openURLs(const QList<QUrl>& urls, const QString& appIdentifier, Error* error)
{
    if (appIdentifier.isEmpty()) {
        // Every address is tried even after one fails, because the call comes before && ok; the
        // result is true only when all succeed.
        bool ok = !urls.isEmpty();
        for (const QUrl& url : urls)
            ok = openWithDefaultHandler(url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded()), url, {}, error) && ok;
        return ok;
    }
    const QString path = DesktopEntry::pathForIdentifier(appIdentifier);
    const std::optional<DesktopEntry> entry = path.isEmpty() ? std::nullopt : DesktopEntry::load(path);
    if (!entry) {
        setError(error, ovLaunchError(ENOENT, QStringLiteral("No application has the identifier “%1”.").arg(appIdentifier), appIdentifier));
        return false;
    }
    // The addresses may be spread over several command lines. Each one starts detached in the
    // entry's working directory, and the first that fails stops the rest, leaving earlier ones
    // running.
    const QList<QStringList> lines = entry->commandLinesForURLs(urls);
    if (lines.isEmpty()) {
        setError(error, ovLaunchError(ENOEXEC, QStringLiteral("The application “%1” has no usable command line.").arg(appIdentifier), appIdentifier));
        return false;
    }
    for (const QStringList& line : lines)
        if (!ovStartDetached(line, entry->workingDirectory, appIdentifier, error))
            return false;
    return true;
}

bool Workspace::openURL(const QUrl& url, OpenFailureHandler onLaterFailure, Error* error)
{
    if (!url.isValid() || url.isEmpty()) {
        setError(error, ovLaunchError(EINVAL, QStringLiteral("The address is not valid.")));
        return false;
    }
    if (!hasHandlerForURL(url)) {
        setError(error, ovLaunchError(ENOENT, ovFormat("No application opens “%@”.", shownAddress(url))));
        return false;
    }
    return openWithDefaultHandler(url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded()), url,
                                  std::move(onLaterFailure), error);
}

bool Workspace::openWithDefaultHandler(const QString& argument, const QUrl& url, OpenFailureHandler onLaterFailure, Error* error)
{
    // Without xdg-open, QDesktopServices gives only an immediate yes or no and never calls the
    // later-failure handler.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        // A missing handler is replaced by one that logs, so a failure after return is at least
        // logged, with the shortened address.
        if (!onLaterFailure) {
            onLaterFailure = [shown = shownAddress(url)](const Error& failure) {
                OVLogWarn("The desktop could not open %@: %@", shown, failure.localizedDescription());
            };
        }
        return OpenerProcess::start({QStringLiteral("xdg-open"), argument}, std::move(onLaterFailure), error);
    }
    if (QDesktopServices::openUrl(url))
        return true;
    setError(error, ovLaunchError(ENOENT, ovFormat("No application opens “%@”.", shownAddress(url))));
    return false;
}

QStringList Workspace::knownExecutableNames(const QString& identifier)
{
    KnownPrograms& programs = knownPrograms();
    std::lock_guard lock(programs.mutex);
    return programs.executables.value(identifier);
}

void Workspace::registerBusNamedProgram(const QString& identifier)
{
    KnownPrograms& programs = knownPrograms();
    std::lock_guard lock(programs.mutex);
    // Empty and repeated identifiers are ignored, so the list holds each identifier once.
    if (!identifier.isEmpty() && !programs.busNamed.contains(identifier))
        programs.busNamed << identifier;
}

void Workspace::registerExecutableNames(const QString& identifier, const QStringList& executables)
{
    KnownPrograms& programs = knownPrograms();
    std::lock_guard lock(programs.mutex);
    programs.executables.insert(identifier, executables);
}

QList<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(const QString& identifier) const
{
    QList<RunningApplication> found;
    // A bus-named program is found only through the owner of its name, giving at most one process;
    // the /proc scan is not tried for it.
    if (isBusNamed(identifier)) {
        const qint64 pid = BusName::ownerProcessId(identifier);
        if (pid > 0)
            found.append({pid, identifier, executableOf(pid)});
        return found;
    }
    const QStringList executables = knownExecutableNames(identifier);
    if (executables.isEmpty())
        return found;
    // Each numeric /proc entry is a process, and it matches when its comm name or its executable's
    // file name is registered. The kernel shortens comm names, so a long name may match only
    // through the executable.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString command = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        const QString exe = executableOf(pid);
        const QString exeName = QFileInfo(exe).fileName();
        if (executables.contains(command) || (!exeName.isEmpty() && executables.contains(exeName)))
            found.append({pid, identifier, exe});
    }
    return found;
}
