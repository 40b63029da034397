#include "platform/apps/Workspace.h"

#include "platform/bus/BusName.h"
#include "platform/apps/DesktopEntry.h"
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
    return types.value(extension.toLower());
}

// The mimeapps.list files in the order the XDG rules consult them.
QStringList mimeappsListPaths()
{
    QStringList paths;
    const QString configHome = XdgBaseDirectories::configHome();
    if (!configHome.isEmpty())
        paths << configHome + QStringLiteral("/mimeapps.list");
    for (const QString& dir : XdgBaseDirectories::configDirectories())
        paths << dir + QStringLiteral("/mimeapps.list");
    for (const QString& folder : DesktopEntry::applicationsFolders())
        paths << folder + QStringLiteral("/mimeapps.list");
    return paths;
}

// The identifiers one mimeapps.list names as defaults for a type, in its order.
QStringList defaultsInList(const QString& path, const QString& mimeType)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inDefaults = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDefaults = line == QLatin1String("[Default Applications]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inDefaults || equals <= 0 || line.left(equals).trimmed() != mimeType)
            continue;
        return line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

// The first installed entry, in the applications folders' order, that lists the type.
QString firstEntryListing(const QString& mimeType)
{
    for (const DesktopEntry::InstalledFile& file : DesktopEntry::installedFiles()) {
        const std::optional<DesktopEntry> entry = DesktopEntry::load(file.path);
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
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileURL.toLocalFile());
    QStringList types;
    if (type.isValid() && !type.isDefault()) {
        types << type.name();
        types += type.allAncestors();
        types.removeAll(QStringLiteral("application/octet-stream"));
    } else {
        // Without a shared MIME database the image types still have their names.
        const QString known = imageMimeTypeForExtension(QFileInfo(fileURL.toLocalFile()).suffix());
        if (!known.isEmpty())
            types << known;
    }
    const QStringList lists = mimeappsListPaths();
    for (const QString& mimeType : types) {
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

bool Workspace::openURLs(const QList<QUrl>& urls, const QString& appIdentifier, Error* error)
{
    if (appIdentifier.isEmpty()) {
        bool ok = !urls.isEmpty();
        for (const QUrl& url : urls)
            ok = openWithDefaultHandler(url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded()), url, error) && ok;
        return ok;
    }
    const QString path = DesktopEntry::pathForIdentifier(appIdentifier);
    const std::optional<DesktopEntry> entry = path.isEmpty() ? std::nullopt : DesktopEntry::load(path);
    if (!entry) {
        setError(error, ovLaunchError(ENOENT, QStringLiteral("No application has the identifier “%1”.").arg(appIdentifier), appIdentifier));
        return false;
    }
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

bool Workspace::openURL(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    return openWithDefaultHandler(url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded()), url, nullptr);
}

bool Workspace::openWithDefaultHandler(const QString& argument, const QUrl& url, Error* error)
{
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return ovStartDetached({QStringLiteral("xdg-open"), argument}, QString(), QString(), error);
    if (QDesktopServices::openUrl(url))
        return true;
    setError(error, ovLaunchError(ENOENT, QStringLiteral("No application opens “%1”.").arg(argument)));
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
    if (isBusNamed(identifier)) {
        const qint64 pid = BusName::ownerProcessId(identifier);
        if (pid > 0)
            found.append({pid, identifier, executableOf(pid)});
        return found;
    }
    const QStringList executables = knownExecutableNames(identifier);
    if (executables.isEmpty())
        return found;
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
