#include "platform/settings/Preferences.h"

#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/base/XdgBaseDirectories.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/settings/SettingsLock.h"
#include "platform/settings/SiblingFile.h"
#include "platform/settings/SymbolicLinkChain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// An editor that saves in place leaves the file truncated or empty for a moment; such a
// file is read again after these waits before it counts as damaged.
constexpr std::chrono::milliseconds kRereadWait{100};
constexpr int kRereads = 3;
// Changes nobody synchronizes are written this long after the first of them.
constexpr std::chrono::milliseconds kAutosaveDelay{500};
// A domain this large or larger is invalid, as on the platform whose preferences these are:
// it is never read whole, and never written.
constexpr qsizetype kDomainSizeLimit = 4 * 1024 * 1024;

// What tells one state of a file from another without reading it. (Not the change time:
// the rename that puts our own write in place changes it.)
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The identity of what the path names now (through symbolic links); empty when nothing is there.
FileIdentity currentIdentity(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return identityOf(st);
}

// Foreign: reached through a symbolic link, and holding something that is no property list
// with a dictionary at its top, nor the start of one (a system file, a script): it is not
// ours to replace. Theirs: a file that belongs neither to this user nor to root, or another
// user's link or folder, on the way or at its end, in a folder others may write, where anyone
// may have put it: not ours to read either. TooLarge: at or over the domain size limit, and
// not read.
enum class ReadStatus { Ok, Missing, Empty, Damaged, Foreign, Theirs, TooLarge, Unreadable };

std::function<void()>& beforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& beforeRereadHook()
{
    static std::function<void()> hook;
    return hook;
}

// The folder of the file a domain path finally names, as the walk that judged the way there
// left it open: what is read, checked, set aside and written through it stays in that folder,
// however the links on the way change meanwhile. Whether the path is a link and where it leads
// come from that one walk.
class TargetFolder {
public:
    // `reached` is what the path led to just before (see there).
    TargetFolder(const QString& path, const FileIdentity& reached) : m_reached(reached)
    {
        SymbolicLinkChain chain(path);
        if (chain.loops()) {
            m_error = ELOOP;
            return;
        }
        m_foreign = chain.foreign();
        m_throughLink = !chain.hops().isEmpty();
        QByteArray shownName;
        m_folder = SymbolicLinkChain::folderOf(m_throughLink ? chain.hops().last() : path, &shownName);
        m_name = chain.name();
        m_fd = chain.takeFolder();
        if (m_fd < 0)
            m_error = chain.error();
    }
    ~TargetFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd; }
    bool throughLink() const { return m_throughLink; }
    // The walk met another user's link, file or folder in a folder others may write: the
    // entry is neither read nor written.
    bool foreign() const { return m_foreign; }
    // What the path led to, through every link, just before the walk (as a read's quick look
    // sees it): for a walk that stopped short of it, the state that tells a later look that
    // nothing changed.
    const FileIdentity& reached() const { return m_reached; }
    // The file's name in the folder.
    const QByteArray& name() const { return m_name; }
    QString pathOf(const QByteArray& name) const { return m_folder + QLatin1Char('/') + QFile::decodeName(name); }

private:
    int m_fd = -1;
    int m_error = 0;
    bool m_throughLink = false;
    bool m_foreign = false;
    FileIdentity m_reached;
    QString m_folder;
    QByteArray m_name;
};

// What the folder's entry is now, without following a link; empty when nothing is there.
FileIdentity identityIn(const TargetFolder& folder, struct stat* found = nullptr)
{
    struct stat st {};
    if (!folder.isOpen() || ::fstatat(folder.fd(), folder.name().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (found)
        *found = st;
    return identityOf(st);
}

// Whether the folder's entry is still the file that was read and judged there (or still
// nothing): another file put in its place meanwhile is neither set aside nor replaced unseen.
bool stillJudged(const TargetFolder& folder, const QString& path, const FileIdentity& judged, struct stat* now = nullptr)
{
    const FileIdentity current = identityIn(folder, now);
    if (current.exists == judged.exists && current.device == judged.device && current.inode == judged.inode)
        return true;
    OVLogError("Could not write preferences file '%@': it was replaced while it was read.", path);
    return false;
}

struct FileRead {
    ReadStatus status = ReadStatus::Missing;
    QVariantMap values;
    QByteArray bytes;       // what was read, for the copy kept aside
    FileIdentity identity;  // of the file that was read
    bool throughLink = false;
    QString target;         // the file a link led to, as the read's own walk found it
    bool writableInPlace = true; // by this user: its owner, with the owner's write permission
    QString reason;
};

FileRead readOnce(const TargetFolder& folder)
{
    FileRead r;
    r.throughLink = folder.throughLink();
    r.target = folder.pathOf(folder.name());
    if (folder.foreign()) {
        // Taken before the walk, as the quick look at a read takes it: an unchanged state is
        // not walked again, and any change since is.
        r.status = ReadStatus::Theirs;
        r.identity = folder.reached();
        return r;
    }
    if (!folder.isOpen()) {
        if (folder.error() != ENOENT) {
            r.status = ReadStatus::Unreadable;
            r.reason = ovErrnoText(folder.error());
        }
        return r;
    }
    // Non-blocking, so a FIFO put in the file's place cannot hang the reader.
    const int fd = ::openat(folder.fd(), folder.name().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int e = errno;
        if (e != ENOENT) {
            r.status = ReadStatus::Unreadable;
            r.reason = ovErrnoText(e);
            r.identity = identityIn(folder);
        }
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.status = ReadStatus::Unreadable;
        r.reason = ovErrnoText(errno);
        r.identity = identityIn(folder);
        ::close(fd);
        return r;
    }
    // Judged on what was opened, at every open: whatever the walk saw at the name, a file put
    // there since, or reached another way, is settings only when this user's or root's (as
    // OpenSSH asks of its configuration files).
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        r.status = ReadStatus::Theirs;
        r.identity = identityOf(st);
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = ReadStatus::Unreadable;
        r.reason = QStringLiteral("it is not a regular file");
        r.identity = identityIn(folder);
        ::close(fd);
        return r;
    }
    r.identity = identityOf(st);
    r.writableInPlace = st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR);
    // Never more than the limit: a huge file (or one that grows meanwhile) is not read whole.
    if (st.st_size >= kDomainSizeLimit) {
        r.status = ReadStatus::TooLarge;
        ::close(fd);
        return r;
    }
    r.bytes.reserve(qsizetype(st.st_size));
    char buffer[16384];
    while (r.bytes.size() < kDomainSizeLimit) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, kDomainSizeLimit - r.bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.status = ReadStatus::Unreadable;
            r.reason = ovErrnoText(errno);
            ::close(fd);
            return r;
        }
        if (n == 0)
            break;
        r.bytes.append(buffer, n);
    }
    ::close(fd);
    if (r.bytes.size() >= kDomainSizeLimit) {
        r.status = ReadStatus::TooLarge;
        r.bytes.clear();
        return r;
    }
    if (r.bytes.isEmpty()) {
        r.status = ReadStatus::Empty;
        return r;
    }
    Error error;
    const QVariant v = PropertyList::fromData(r.bytes, &error);
    if (v.typeId() == QMetaType::QVariantMap) {
        r.status = ReadStatus::Ok;
        r.values = v.toMap();
    } else if (r.throughLink && !PropertyList::mayBecomeDictionary(r.bytes)) {
        r.status = ReadStatus::Foreign;
    } else {
        r.status = ReadStatus::Damaged;
        r.reason = v.isValid() ? QStringLiteral("its top level is not a dictionary") : error.description();
    }
    return r;
}

// Reads the file, looking again a few times when it seems caught in the middle of a save:
// damaged, empty, or gone while it was there before. A file already known to be damaged in
// this very state is not waited for again.
FileRead readSettled(const TargetFolder& folder, bool wasPresent, const FileIdentity& knownDamaged)
{
    FileRead r = readOnce(folder);
    auto halfSaved = [&] {
        if (r.status == ReadStatus::Missing)
            return wasPresent;
        return (r.status == ReadStatus::Damaged || r.status == ReadStatus::Empty) && !(r.identity == knownDamaged);
    };
    for (int i = 0; i < kRereads && halfSaved(); ++i) {
        std::this_thread::sleep_for(kRereadWait);
        if (beforeRereadHook())
            beforeRereadHook()();
        r = readOnce(folder);
    }
    return r;
}

enum class Trouble { None, Empty, Damaged, Foreign, Theirs, TooLarge, Unreadable };

struct Domain {
    QString path;          // the domain file; may be a symbolic link
    QByteArray encodedPath;
    bool loaded = false;
    QVariantMap stored;    // the file as last read well (or as last written)
    QVariantMap pending;   // this process's changes not yet written; an invalid value removes the key
    FileIdentity seen;     // the state of the file that was last looked at
    Trouble trouble = Trouble::None; // what was wrong with that state; `stored` is then the last good values
    FileIdentity refusedInPlace;     // a link target this user may not write, as last logged
    bool overLimitLogged = false;    // since the last write, a change too large to write was logged
};

struct Store {
    std::mutex mutex;
    QHash<QString, Domain> domains;
    bool autosaveScheduled = false;
    bool autosaveHeld = false;
    bool exiting = false;
};

void synchronizeAtExit();

Store& store()
{
    static Store* s = [] {
        auto* created = new Store;
        // Unsynchronized changes are written when the application object goes (while Qt
        // is still whole), and at exit for programs without one.
        qAddPostRoutine(synchronizeAtExit);
        std::atexit(synchronizeAtExit);
        return created;
    }();
    return *s;
}

// A domain name used as a file name: no separators or leading dots.
bool validDomain(const QString& id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.startsWith(QLatin1Char('.')) && id.size() < 200;
}

// The main thread never waits for another process: its windows would freeze. Other threads
// wait their turn.
SettingsLock::Wait lockWait(bool exiting)
{
    if (exiting)
        return SettingsLock::Wait::Awhile;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return SettingsLock::Wait::Queued;
    return SettingsLock::Wait::Never;
}

bool writeAll(int fd, const QByteArray& bytes, int* error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes the domain atomically in the target's folder: a temporary file, renamed over the
// file. `written` is the identity of the new file; `judged` that of the file whose contents
// were just read there and found fit to replace.
bool writeDomainFile(const TargetFolder& folder, const QString& path, const QByteArray& xml, const FileIdentity& judged,
                     FileIdentity* written)
{
    if (!folder.isOpen()) {
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(folder.error()));
        return false;
    }
    struct stat old {};
    if (!stillJudged(folder, path, judged, &old))
        return false;
    if (beforeReplaceHook())
        beforeReplaceHook()();
    // The user's file keeps its permissions.
    const mode_t mode = judged.exists ? (old.st_mode & 07777) : 0600;
    SiblingFile tmp(folder.fd(), folder.name(), QStringLiteral(".tmp-"));
    int e = 0;
    struct stat st {};
    bool done = tmp.create(0600, &e);
    if (done && (!writeAll(tmp.fd(), xml, &e) || ::fchmod(tmp.fd(), mode) != 0 || ::fsync(tmp.fd()) != 0 || ::fstat(tmp.fd(), &st) != 0)) {
        e = e ? e : errno;
        done = false;
    }
    done = done && tmp.close(&e) && tmp.renameOver(folder.name(), &e);
    if (!done) {
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(e));
        return false; // the temporary file goes with `tmp`
    }
    *written = identityOf(st);
    return true;
}

// What names a file set aside beside the domain file: "<file>.corrupt-<timestamp>-<random>".
QString asideInfix()
{
    return QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-');
}

// Keeps a copy of a damaged file beside it, so the user's text survives the rewrite. The
// file itself is not renamed: whoever is still writing it keeps writing the same file.
bool keepDamagedCopy(const TargetFolder& folder, const QString& path, const QByteArray& bytes, const FileIdentity& judged)
{
    if (folder.isOpen() && !stillJudged(folder, path, judged))
        return false;
    SiblingFile copy(folder.fd(), folder.name(), asideInfix());
    int e = folder.isOpen() ? 0 : folder.error();
    if (e == 0 && copy.create(0600, &e) && writeAll(copy.fd(), bytes, &e) && ::fsync(copy.fd()) != 0)
        e = errno;
    if (e == 0 && copy.close(&e)) {
        copy.keep();
        OVLogError("Preferences file '%@' is damaged; a copy was kept as '%@', and it is written again from the last values read.",
                   path, folder.pathOf(copy.name()));
        return true;
    }
    OVLogError("Preferences file '%@' is damaged and no copy of it could be kept: %@", path, ovErrnoText(e));
    return false;
}

// Renames our own file that passed the size limit aside (a copy would be as large), so the
// domain starts again from nothing.
bool setOversizedFileAside(const TargetFolder& folder, const QString& path, const FileIdentity& judged)
{
    if (folder.isOpen() && !stillJudged(folder, path, judged))
        return false;
    for (int attempt = 0; attempt < SiblingFile::MaximumTries && folder.isOpen(); ++attempt) {
        const QByteArray name = SiblingFile::unguessableName(folder.name(), asideInfix());
        if (::renameat2(folder.fd(), folder.name().constData(), folder.fd(), name.constData(), RENAME_NOREPLACE) == 0) {
            OVLogError("Preferences file '%@' is larger than 4 MiB; it was renamed '%@', and the settings start again from their defaults.",
                       path, folder.pathOf(name));
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    OVLogError("Preferences file '%@' is larger than 4 MiB and could not be set aside: %@", path,
               ovErrnoText(folder.isOpen() ? errno : folder.error()));
    return false;
}

// Takes what was read into the domain. False when the file could not be taken (damaged,
// unreadable, or empty while there are values to keep): the last good values stay then.
bool takeRead(Domain& d, const FileRead& r)
{
    const bool sameState = d.loaded && r.identity == d.seen;
    d.loaded = true;
    d.seen = r.identity;
    switch (r.status) {
    case ReadStatus::Ok:
        d.stored = r.values;
        d.trouble = Trouble::None;
        return true;
    case ReadStatus::Missing:
        d.stored.clear();
        d.trouble = Trouble::None;
        return true;
    case ReadStatus::Empty:
        if (d.stored.isEmpty()) {
            d.trouble = Trouble::None;
            return true;
        }
        if (!sameState || d.trouble != Trouble::Empty)
            OVLogError("Preferences file '%@' is empty; the last values read are used until it holds settings again.", d.path);
        d.trouble = Trouble::Empty;
        return false;
    case ReadStatus::Damaged:
        if (!sameState || d.trouble != Trouble::Damaged)
            OVLogError("Preferences file '%@' is damaged (%@); the last values read are used until it is mended.", d.path, r.reason);
        d.trouble = Trouble::Damaged;
        return false;
    case ReadStatus::Foreign:
        if (!sameState || d.trouble != Trouble::Foreign)
            OVLogError("Preferences file '%@' links to '%@', which holds no settings; it is left as it is, and settings "
                       "changed now are kept only until the program quits.",
                       d.path, r.target);
        d.trouble = Trouble::Foreign;
        return false;
    case ReadStatus::Theirs:
        // Once for as long as it stays theirs, however often they change it.
        if (d.trouble != Trouble::Theirs) {
            if (r.throughLink)
                OVLogError("Preferences file '%@' leads to '%@', which belongs to another user (a file of theirs, or a link or "
                           "folder of theirs on the way); it is neither read nor written, and settings changed now are kept "
                           "only until the program quits.",
                           d.path, r.target);
            else
                OVLogError("Preferences file '%@' belongs to another user (a file of theirs, or a link or folder of theirs on the "
                           "way); it is neither read nor written, and settings changed now are kept only until the program quits.",
                           d.path);
        }
        d.trouble = Trouble::Theirs;
        return false;
    case ReadStatus::TooLarge:
        // Once for as long as it stays too large, however often it grows.
        if (d.trouble != Trouble::TooLarge) {
            if (r.throughLink)
                OVLogError("Preferences file '%@' links to '%@', which is larger than 4 MiB; it is left as it is, and settings "
                           "changed now are kept only until the program quits.",
                           d.path, r.target);
            else
                OVLogError("Preferences file '%@' is larger than 4 MiB and is not read.", d.path);
        }
        d.trouble = Trouble::TooLarge;
        return false;
    case ReadStatus::Unreadable:
        if (!sameState || d.trouble != Trouble::Unreadable)
            OVLogError("Could not read preferences file '%@': %@", d.path, r.reason);
        d.trouble = Trouble::Unreadable;
        return false;
    }
    return false;
}

FileIdentity damagedState(const Domain& d)
{
    return d.trouble == Trouble::Damaged || d.trouble == Trouble::Empty ? d.seen : FileIdentity{};
}

// Caller holds the store mutex.
Domain& domainNamed(const QString& id)
{
    Domain& d = store().domains[id];
    if (d.path.isEmpty()) {
        d.path = Preferences::domainPath(id);
        d.encodedPath = QFile::encodeName(d.path);
    }
    return d;
}

// The domain, read again when its file changed since it was last looked at: a stat per
// call, a parse only after a change. Caller holds the store mutex.
Domain& currentDomain(const QString& id)
{
    Domain& d = domainNamed(id);
    // An unreadable file is tried again at each read: a change of its permissions alone
    // does not show in its identity.
    const FileIdentity now = currentIdentity(d.encodedPath);
    if (!d.loaded || d.trouble == Trouble::Unreadable || !(now == d.seen)) {
        const TargetFolder folder(d.path, now);
        takeRead(d, readSettled(folder, d.loaded && d.seen.exists, damagedState(d)));
    }
    return d;
}

QVariant valueIn(const Domain& d, const QString& key)
{
    auto it = d.pending.constFind(key);
    return it != d.pending.cend() ? *it : d.stored.value(key);
}

// The stored values with this process's pending changes over them.
QVariantMap mergedValues(const Domain& d)
{
    QVariantMap all = d.stored;
    for (auto it = d.pending.cbegin(); it != d.pending.cend(); ++it) {
        if (it->isValid())
            all.insert(it.key(), *it);
        else
            all.remove(it.key());
    }
    return all;
}

void synchronizePending(bool atExit)
{
    QStringList ids;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.autosaveScheduled = false;
        if ((s.exiting || s.autosaveHeld) && !atExit)
            return;
        for (auto it = s.domains.cbegin(); it != s.domains.cend(); ++it)
            if (!it->pending.isEmpty())
                ids << it.key();
    }
    for (const QString& id : std::as_const(ids))
        Preferences::appSynchronize(id);
}

void synchronizeAtExit()
{
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.exiting = true;
    }
    synchronizePending(true);
}

// Caller holds the store mutex.
void scheduleAutosave()
{
    Store& s = store();
    if (s.autosaveScheduled || s.exiting)
        return;
    s.autosaveScheduled = true;
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("com.obrenvale.Tallywick.PreferencesAutosave"));
    queue->after(kAutosaveDelay, [] { synchronizePending(false); });
}

// Under the domain's lock: reads the newest file, lets `amend` change this process's pending
// values, and writes them merged over it. Where another process holds the lock and this
// thread may not wait, the file is read without it, `amend` sees that, and the changes wait
// for the autosave to try again; a claim (`lockBusy` given) is not amended then, and is told.
bool synchronizeDomain(const QString& id, const std::function<void(Domain&)>& amend, bool* lockBusy = nullptr)
{
    bool exiting = false;
    {
        std::lock_guard lock(store().mutex);
        exiting = store().exiting;
    }
    QDir().mkpath(Preferences::preferencesFolder());
    // Taken before the store's mutex, so that waiting for it never holds up this process's reads.
    const SettingsLock fileLock(Preferences::domainPath(id) + QStringLiteral(".lock"), lockWait(exiting));
    std::lock_guard lock(store().mutex);
    Domain& d = domainNamed(id);
    if (!fileLock.held()) {
        if (!fileLock.busy())
            return false;
        OVLogDebug("Preferences file '%@' is locked by another process; this process's changes are written later.", d.path);
        const TargetFolder folder(d.path, currentIdentity(d.encodedPath));
        takeRead(d, readSettled(folder, d.loaded && d.seen.exists, damagedState(d)));
        if (lockBusy) {
            *lockBusy = true;
            return false;
        }
        if (amend)
            amend(d);
        if (!d.pending.isEmpty())
            scheduleAutosave();
        return false;
    }
    // Nothing of this process's to write, and the file (now that no other save is under way) as
    // it was last read well: the fresh look would find what is known, so the path is not
    // walked again.
    const FileIdentity now = currentIdentity(d.encodedPath);
    if (!amend && d.loaded && d.pending.isEmpty() && d.trouble == Trouble::None && d.seen.exists && now == d.seen)
        return true;
    // The target's folder, resolved once: the read, the checks and the write all happen in it.
    const TargetFolder folder(d.path, now);
    // A fresh look under the lock: what another process wrote last is the base of the merge.
    FileRead r = readSettled(folder, d.loaded && d.seen.exists, damagedState(d));
    bool taken = takeRead(d, r);
    if (amend)
        amend(d);
    if (d.trouble == Trouble::Unreadable || d.trouble == Trouble::Foreign || d.trouble == Trouble::Theirs)
        return false; // never replaced; the changes stay pending, and are read from memory
    if (d.trouble == Trouble::TooLarge) {
        if (r.throughLink || !setOversizedFileAside(folder, d.path, r.identity))
            return false;
        d.stored.clear();
        d.seen = {};
        d.trouble = Trouble::None;
        r = FileRead{};
        taken = true;
    }
    if (d.pending.isEmpty())
        return taken;
    // Another user's file, or one without write permission, is theirs: it is not replaced.
    if (r.throughLink && r.identity.exists && !r.writableInPlace) {
        if (!(d.refusedInPlace == r.identity))
            OVLogError("Preferences file '%@' links to '%@', which this user may not write; it is left as it is, and settings "
                       "changed now are kept only until the program quits.",
                       d.path, folder.pathOf(folder.name()));
        d.refusedInPlace = r.identity;
        return false;
    }
    const QVariantMap merged = PropertyList::withXmlCharactersOnly(mergedValues(d)).toMap();
    Error error;
    const QByteArray xml = PropertyList::toXml(merged, &error);
    if (xml.isEmpty()) {
        OVLogError("Could not encode preferences for '%@': %@", d.path, error);
        return false;
    }
    if (xml.size() >= kDomainSizeLimit) {
        if (!d.overLimitLogged)
            OVLogError("Preferences file '%@' is not written: with the changes it would be larger than 4 MiB. They are kept "
                       "only until the program quits.",
                       d.path);
        d.overLimitLogged = true;
        return false;
    }
    // A file that stayed damaged is replaced only after a copy of it is safe.
    if (d.trouble == Trouble::Damaged && !keepDamagedCopy(folder, d.path, r.bytes, r.identity))
        return false;
    if (d.trouble == Trouble::Empty)
        OVLogWarn("Preferences file '%@' stayed empty; it is written again from the last values read.", d.path);
    FileIdentity written;
    if (!writeDomainFile(folder, d.path, xml, r.identity, &written))
        return false; // the changes stay pending, and stay over what others wrote, for the next try
    d.stored = merged;
    d.pending.clear();
    d.seen = written;
    d.trouble = Trouble::None;
    d.overLimitLogged = false;
    return true;
}

} // namespace

QString Preferences::preferencesFolder()
{
    return XdgBaseDirectories::configHome() + QStringLiteral("/Tallywick/Preferences");
}

QString Preferences::domainPath(const QString& id)
{
    return preferencesFolder() + QLatin1Char('/') + id + QStringLiteral(".plist");
}

QVariant Preferences::copyAppValue(const QString& key, const QString& id)
{
    if (!validDomain(id))
        return {};
    std::lock_guard lock(store().mutex);
    return valueIn(currentDomain(id), key);
}

QVariantMap Preferences::copyAllValues(const QString& id)
{
    if (!validDomain(id))
        return {};
    std::lock_guard lock(store().mutex);
    return mergedValues(currentDomain(id));
}

bool Preferences::setAppValue(const QString& key, const QVariant& value, const QString& id)
{
    if (!validDomain(id))
        return false;
    QVariant v;
    if (value.isValid()) {
        v = PropertyList::withXmlCharactersOnly(PropertyList::normalized(value));
        if (!v.isValid()) {
            OVLogError("Refusing to store a value that is not a property list for key '%@'.", key);
            return false;
        }
    }
    std::lock_guard lock(store().mutex);
    Domain& d = domainNamed(id);
    d.pending.insert(key, v);
    scheduleAutosave();
    return true;
}

bool Preferences::appSynchronize(const QString& id)
{
    if (!validDomain(id))
        return false;
    return synchronizeDomain(id, nullptr);
}

bool Preferences::exchangeAppValue(const QString& key, const std::function<std::optional<QVariant>(const QVariant& current)>& change,
                                   const QString& id, bool* lockBusy)
{
    bool busy = false;
    if (lockBusy)
        *lockBusy = false;
    if (!validDomain(id))
        return false;
    bool changed = false;
    synchronizeDomain(id, [&](Domain& d) {
        const std::optional<QVariant> next = change(valueIn(d, key));
        if (!next)
            return;
        const QVariant v = next->isValid() ? PropertyList::withXmlCharactersOnly(PropertyList::normalized(*next)) : QVariant();
        if (next->isValid() && !v.isValid()) {
            OVLogError("Refusing to store a value that is not a property list for key '%@'.", key);
            return;
        }
        d.pending.insert(key, v);
        scheduleAutosave(); // for when it cannot be written now
        changed = true;
    }, &busy);
    if (lockBusy)
        *lockBusy = busy;
    return changed;
}

void Preferences::setBeforeReplaceHookForTesting(std::function<void()> hook)
{
    beforeReplaceHook() = std::move(hook);
}

void Preferences::setBeforeRereadHookForTesting(std::function<void()> hook)
{
    beforeRereadHook() = std::move(hook);
}

void Preferences::resetCache()
{
    std::lock_guard lock(store().mutex);
    store().domains.clear();
}

void Preferences::announceQuit()
{
    SettingsLock::announceQuit();
}

bool Preferences::isQuitting()
{
    return SettingsLock::isQuitting();
}

void Preferences::resumeAfterQuitForTesting()
{
    SettingsLock::resumeAfterQuit();
}

void Preferences::holdAutosaveForTesting(bool held)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.autosaveHeld = held;
    if (held)
        return;
    for (const Domain& d : std::as_const(s.domains)) {
        if (!d.pending.isEmpty()) {
            scheduleAutosave();
            return;
        }
    }
}
