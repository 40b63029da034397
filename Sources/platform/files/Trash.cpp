#include "platform/files/Trash.h"

#include "platform/files/FileFaultInjection.h"
#include "platform/files/TrashInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

struct Folder {
    QString path; // holds files/ and info/
    QString top;  // the folder that relative Paths of its entries start from
    bool home = false;
    bool shared = false; // $topdir/.Trash/$uid: the volume's own .Trash-$uid is tried after it
};

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QString topFolderOf(const QString& folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.rootPath() : QString();
}

// Relative Paths in the home Trash start from the folder that holds it ($XDG_DATA_HOME).
Folder homeFolder()
{
    const QString trash = homeTrash();
    return {trash, QFileInfo(trash).absolutePath(), true, false};
}

// The Trash folders of the volume whose top folder is `top`: $top/.Trash/$uid only while
// $top/.Trash is a real folder with the sticky bit (anyone could have made it otherwise).
QList<Folder> volumeFolders(const QString& top)
{
    if (top.isEmpty())
        return {};
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    QList<Folder> folders;
    struct stat st {};
    const QString shared = base + QStringLiteral("/.Trash");
    if (::lstat(native(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        folders.append({shared + QLatin1Char('/') + uid, top, false, true});
    folders.append({base + QStringLiteral("/.Trash-") + uid, top, false, false});
    return folders;
}

// The device of the nearest folder on the way to `path` that exists.
bool deviceOfNearest(QString path, dev_t* device)
{
    struct stat st {};
    while (::stat(native(path).constData(), &st) != 0) {
        if (errno != ENOENT || path == QLatin1String("/") || path.isEmpty())
            return false;
        path = QFileInfo(path).absolutePath();
    }
    *device = st.st_dev;
    return true;
}

// Makes a folder of a Trash unless it is there; 0 or errno. A volume's Trash folders must be
// our own real folders, never links: anyone may write to a volume's top folder.
int makeFolder(const QString& path, bool followLinks)
{
    const QByteArray name = native(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? EACCES : ENOTDIR;
    if (!followLinks && st.st_uid != ::getuid())
        return EACCES;
    return 0;
}

int prepare(const Folder& trash)
{
    if (trash.home) {
        // A fresh account has no data folder yet.
        const QString data = QFileInfo(trash.path).absolutePath();
        if (!QFileInfo(data).isDir() && !QDir().mkpath(data))
            return errno ? errno : EACCES;
    }
    for (const QString& folder : {trash.path, trash.path + QStringLiteral("/files"), trash.path + QStringLiteral("/info")}) {
        if (const int e = makeFolder(folder, trash.home))
            return e;
    }
    return 0;
}

// A name in the Trash for an item called `name`: the name itself, then with ".2", ".3", …
// before its extension; shortened so that its entry's name is still a valid file name.
QString trashName(const QString& name, int number)
{
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    QString stem = name.left(dot);
    QString extension = name.mid(dot);
    const QString counter = number > 1 ? QLatin1Char('.') + QString::number(number) : QString();
    const qsizetype room = NAME_MAX - qsizetype(strlen(".trashinfo"));
    auto chopCharacter = [](QString& s) { s.chop(s.size() >= 2 && s.back().isLowSurrogate() ? 2 : 1); };
    while (native(stem + counter + extension).size() > room) {
        if (!stem.isEmpty())
            chopCharacter(stem);
        else
            chopCharacter(extension);
    }
    return stem + counter + extension;
}

// Writes an entry into a new file, never an existing one; 0 or errno.
int writeEntry(const QString& path, const QByteArray& text)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int e = FileFaultInjection::dataWriteErrno(path);
    for (qsizetype done = 0; !e && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno != EINTR)
            e = errno;
        else if (n > 0)
            done += n;
    }
    // The entry is durable before the item moves, so a crash never leaves an item without one.
    if (!e && ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && !e)
        e = errno;
    if (e)
        ::unlink(native(path).constData());
    return e;
}

int renameWithoutReplacing(const QString& from, const QString& to)
{
    if (const int injected = FileFaultInjection::renameErrno(from, to))
        return injected;
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // No RENAME_NOREPLACE on this file system: the entry made first keeps the name ours.
    struct stat st {};
    if (::lstat(native(to).constData(), &st) == 0)
        return EEXIST;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

// The Path of an entry: absolute in the home Trash, relative to the top folder in a volume's.
QString entryPath(const Folder& trash, const QString& spelled)
{
    // "//" or "/./" below the top would otherwise leave an absolute rest.
    const QString path = QDir::cleanPath(spelled);
    if (trash.home)
        return path;
    const QString prefix = trash.top.endsWith(QLatin1Char('/')) ? trash.top : trash.top + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

bool moveInto(const Folder& trash, const QString& path, QString* pathInTrash, int* errnum)
{
    const QByteArray text = TrashInfo::text(entryPath(trash, path), QDateTime::currentDateTime());
    const QString name = QFileInfo(path).fileName();
    int e = EEXIST;
    for (int number = 1; number < 10000 && e == EEXIST; ++number) {
        const QString candidate = trashName(name, number);
        const QString info = trash.path + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        e = writeEntry(info, text);
        if (e)
            continue;
        const QString target = trash.path + QStringLiteral("/files/") + candidate;
        e = renameWithoutReplacing(path, target);
        if (!e) {
            if (pathInTrash)
                *pathInTrash = target;
            return true;
        }
        ::unlink(native(info).constData());
    }
    *errnum = e;
    return false;
}

// The Trash folders that can hold what was trashed from a path: the home Trash, then its volume's.
QList<Folder> foldersFor(const QString& path)
{
    return QList<Folder>{homeFolder()} + volumeFolders(topFolderOf(QFileInfo(path).absolutePath()));
}

} // namespace

bool moveItemToTrash(const QString& path, QString* pathInTrash, int* errnum)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        *errnum = errno;
        return false;
    }
    int e = EXDEV; // no Trash on the item's file system
    for (const Folder& trash : foldersFor(path)) {
        // The home Trash takes only items of its own file system.
        dev_t homeDevice = 0;
        if (trash.home && !(deviceOfNearest(trash.path, &homeDevice) && homeDevice == st.st_dev))
            continue;
        e = prepare(trash);
        if (!e && moveInto(trash, path, pathInTrash, &e))
            return true;
        // The next Trash only when this one is on another file system after all (a bind mount),
        // or is the volume's shared one.
        if (e != EXDEV && !trash.shared)
            break;
    }
    *errnum = e;
    return false;
}

bool containsURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    // The files/ folders of the Trashes that can hold the item, told by identity: a Trash
    // reached through a link is the same Trash, and a folder that merely has a Trash's name
    // is none. A volume's Trash counts only as its own real folders.
    QList<FileIdentity> trashFiles;
    for (const Folder& trash : foldersFor(path)) {
        const QString files = trash.path + QStringLiteral("/files");
        const FileIdentity identity =
            trash.home ? FileIdentity::ofPathFollowingLinks(files)
                       : (FileIdentity::ofItemAtPath(trash.path).directory ? FileIdentity::ofItemAtPath(files) : FileIdentity());
        if (identity.directory)
            trashFiles.append(identity);
    }
    QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    while (!trashFiles.isEmpty() && !folder.isEmpty()) {
        const FileIdentity above = FileIdentity::ofItemAtPath(folder);
        for (const FileIdentity& files : std::as_const(trashFiles)) {
            if (files.isSameItem(above))
                return true;
        }
        if (folder == QLatin1String("/"))
            break;
        folder = QFileInfo(folder).path();
    }
    return false;
}

bool holdsItemTrashedFrom(const QString& originalPath, const FileIdentity& identity, const QDateTime& since)
{
    const QString wanted = QDir::cleanPath(originalPath);
    // Deletion dates are to the second.
    const QDateTime sinceSecond = since.addMSecs(-since.time().msec());
    for (const Folder& trash : foldersFor(wanted)) {
        struct stat files {};
        if (::stat(native(trash.path + QStringLiteral("/files")).constData(), &files) != 0)
            continue;
        const bool sameFileSystem = identity.isValid() && quint64(files.st_dev) == identity.device;
        const QDir info(trash.path + QStringLiteral("/info"));
        const QStringList entries = info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden);
        for (const QString& entry : entries) {
            QFile file(info.filePath(entry));
            TrashInfo parsed;
            if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 || !TrashInfo::parse(file.readAll(), &parsed))
                continue;
            if (!parsed.originalPaths(trash.top).contains(wanted))
                continue;
            const QString item = trash.path + QStringLiteral("/files/") + entry.chopped(int(strlen(".trashinfo")));
            const FileIdentity inTrash = FileIdentity::ofItemAtPath(item);
            if (!inTrash.isValid())
                continue;
            if (sameFileSystem ? inTrash.isSameItem(identity)
                               : parsed.deletionDate.isValid() && parsed.deletionDate >= sinceSecond)
                return true;
        }
    }
    return false;
}

} // namespace Trash
