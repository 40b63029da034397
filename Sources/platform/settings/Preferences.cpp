#include "platform/settings/Preferences.h"

#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/base/XdgBaseDirectories.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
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
constexpr int kMaximumLinkHops = 40;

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
// at all (a system file, a script): it is not ours to replace.
enum class ReadStatus { Ok, Missing, Empty, Damaged, Foreign, Unreadable };

// Whether the bytes are a property list or the start of one: binary, or XML whose document
// type and first element are (or, cut short, may still become) "plist". A half-written
// settings file passes; a passwd file, a script or another program's XML does not.
bool mayBePropertyList(const QByteArray& bytes)
{
    const auto startsAs = [](QByteArrayView text, QByteArrayView whole) {
        return text.size() < whole.size() ? whole.startsWith(text) : text.startsWith(whole);
    };
    if (startsAs(bytes, "bplist"))
        return true;
    const qsizetype n = bytes.size();
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The name that starts at `from`, ended by a blank, '>', '/' or '['; whether it is or may become "plist".
    const auto nameIsPlist = [&](qsizetype from) {
        qsizetype end = from;
        while (end < n && !std::isspace(uchar(bytes[end])) && !QByteArrayView(">/[").contains(bytes[end]))
            ++end;
        const QByteArrayView name = QByteArrayView(bytes).sliced(from, end - from);
        return end == n ? QByteArrayView("plist").startsWith(name) : name == "plist";
    };
    for (;;) {
        while (i < n && std::isspace(uchar(bytes[i])))
            ++i;
        if (i == n)
            return true;
        if (bytes[i] != '<')
            return false;
        const QByteArrayView rest = QByteArrayView(bytes).sliced(i);
        if (startsAs(rest, "<?") || startsAs(rest, "<!--")) {
            const bool comment = rest.startsWith("<!--");
            const qsizetype end = bytes.indexOf(comment ? "-->" : "?>", i + 2);
            if (end < 0)
                return true;
            i = end + (comment ? 3 : 2);
            continue;
        }
        if (rest.startsWith("<!")) {
            if (!startsAs(rest, "<!DOCTYPE"))
                return false;
            if (rest.size() <= 9)
                return true;
            qsizetype name = i + 9;
            while (name < n && std::isspace(uchar(bytes[name])))
                ++name;
            return nameIsPlist(name);
        }
        return nameIsPlist(i + 1);
    }
}

struct FileRead {
    ReadStatus status = ReadStatus::Missing;
    QVariantMap values;
    QByteArray bytes;       // what was read, for the copy kept aside
    FileIdentity identity;  // of the file that was read
    QString reason;
};

FileRead readOnce(const QByteArray& path)
{
    FileRead r;
    struct stat link {};
    const bool throughLink = ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode);
    // Non-blocking, so a FIFO put in the file's place cannot hang the reader.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e != ENOENT) {
            r.status = ReadStatus::Unreadable;
            r.reason = ovErrnoText(e);
            r.identity = currentIdentity(path);
        }
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.status = ReadStatus::Unreadable;
        r.reason = QStringLiteral("it is not a regular file");
        r.identity = currentIdentity(path);
        ::close(fd);
        return r;
    }
    r.identity = identityOf(st);
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
    if (r.bytes.isEmpty()) {
        r.status = ReadStatus::Empty;
        return r;
    }
    Error error;
    const QVariant v = PropertyList::fromData(r.bytes, &error);
    if (v.typeId() == QMetaType::QVariantMap) {
        r.status = ReadStatus::Ok;
        r.values = v.toMap();
    } else if (throughLink && !v.isValid() && !mayBePropertyList(r.bytes)) {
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
FileRead readSettled(const QByteArray& path, bool wasPresent, const FileIdentity& knownDamaged)
{
    FileRead r = readOnce(path);
    auto halfSaved = [&] {
        if (r.status == ReadStatus::Missing)
            return wasPresent;
        return (r.status == ReadStatus::Damaged || r.status == ReadStatus::Empty) && !(r.identity == knownDamaged);
    };
    for (int i = 0; i < kRereads && halfSaved(); ++i) {
        std::this_thread::sleep_for(kRereadWait);
        r = readOnce(path);
    }
    return r;
}

enum class Trouble { None, Empty, Damaged, Foreign, Unreadable };

struct Domain {
    QString path;          // the domain file; may be a symbolic link
    QByteArray encodedPath;
    bool loaded = false;
    QVariantMap stored;    // the file as last read well (or as last written)
    QVariantMap pending;   // this process's changes not yet written; an invalid value removes the key
    FileIdentity seen;     // the state of the file that was last looked at
    Trouble trouble = Trouble::None; // what was wrong with that state; `stored` is then the last good values
};

struct Store {
    std::mutex mutex;
    QHash<QString, Domain> domains;
    bool autosaveScheduled = false;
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

class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The file a path finally names, following symbolic links (a domain file kept in a
// dotfiles folder stays a link); empty for a loop.
QString linkTarget(const QString& path)
{
    QString current = path;
    for (int hop = 0; hop < kMaximumLinkHops; ++hop) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        QByteArray target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            return current;
        target.truncate(n);
        const QString next = QFile::decodeName(target);
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
    }
    return {};
}

// Writes the domain atomically: a temporary file beside the real file (through a symbolic
// link, in the link's target folder), then renamed over it. `written` is the identity of
// the new file; `judged` that of the file whose contents were just read and found fit to replace.
bool writeDomainFile(const QString& path, const QVariantMap& values, const FileIdentity& judged, FileIdentity* written)
{
    Error error;
    const QByteArray xml = PropertyList::toXml(values, &error);
    if (xml.isEmpty()) {
        OVLogError("Could not encode preferences for '%@': %@", path, error);
        return false;
    }
    const QString target = linkTarget(path);
    if (target.isEmpty()) {
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(ELOOP));
        return false;
    }
    const QByteArray targetName = QFile::encodeName(target);
    // A link pointed elsewhere since the read is not followed to a file nobody looked at.
    const FileIdentity now = currentIdentity(targetName);
    if (now.exists != judged.exists || now.device != judged.device || now.inode != judged.inode) {
        OVLogError("Could not write preferences file '%@': it was replaced while it was read.", path);
        return false;
    }
    const QByteArray tmp = QFile::encodeName(target + QStringLiteral(".tmp-") + QString::number(::getpid()));
    // The user's file keeps its permissions.
    struct stat old {};
    const mode_t mode = ::stat(targetName.constData(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(errno));
        return false;
    }
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.constData());
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(e));
        return false;
    };
    qsizetype done = 0;
    while (done < xml.size()) {
        const ssize_t n = ::write(fd, xml.constData() + done, size_t(xml.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += n;
    }
    struct stat st {};
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0)
        return fail(errno);
    if (::close(fd) != 0 || ::rename(tmp.constData(), targetName.constData()) != 0) {
        const int e = errno;
        ::unlink(tmp.constData());
        OVLogError("Could not write preferences file '%@': %@", path, ovErrnoText(e));
        return false;
    }
    *written = identityOf(st);
    return true;
}

// Keeps a copy of a damaged file beside it, so the user's text survives the rewrite. The
// file itself is not renamed: whoever is still writing it keeps writing the same file.
bool keepDamagedCopy(const QString& path, const QByteArray& bytes)
{
    const QString target = linkTarget(path);
    const QString base = (target.isEmpty() ? path : target) + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QByteArray name = QFile::encodeName(aside);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            OVLogError("Preferences file '%@' is damaged and no copy of it could be kept: %@", path, ovErrnoText(errno));
            return false;
        }
        qsizetype done = 0;
        int e = 0;
        while (done < bytes.size() && e == 0) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                e = n < 0 ? errno : EIO;
            else
                done += n;
        }
        if (e == 0 && ::fsync(fd) != 0)
            e = errno;
        if (::close(fd) != 0 && e == 0)
            e = errno;
        if (e != 0) {
            ::unlink(name.constData());
            OVLogError("Preferences file '%@' is damaged and no copy of it could be kept: %@", path, ovErrnoText(e));
            return false;
        }
        OVLogError("Preferences file '%@' is damaged; a copy was kept as '%@', and it is written again from the last values read.",
                   path, aside);
        return true;
    }
    OVLogError("Preferences file '%@' is damaged and no copy of it could be kept: %@", path, ovErrnoText(EEXIST));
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
                       d.path, linkTarget(d.path));
        d.trouble = Trouble::Foreign;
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
    if (!d.loaded || d.trouble == Trouble::Unreadable || !(currentIdentity(d.encodedPath) == d.seen))
        takeRead(d, readSettled(d.encodedPath, d.loaded && d.seen.exists, damagedState(d)));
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
        if (s.exiting && !atExit)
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
// values, and writes them merged over it.
bool synchronizeDomain(const QString& id, const std::function<void(Domain&)>& amend)
{
    std::lock_guard lock(store().mutex);
    Domain& d = domainNamed(id);
    QDir().mkpath(Preferences::preferencesFolder());
    FileLock fileLock(d.path + QStringLiteral(".lock"));
    if (!fileLock.held())
        return false;
    // A fresh look under the lock: what another process wrote last is the base of the merge.
    const FileRead r = readSettled(d.encodedPath, d.loaded && d.seen.exists, damagedState(d));
    const bool taken = takeRead(d, r);
    if (amend)
        amend(d);
    if (d.trouble == Trouble::Unreadable || d.trouble == Trouble::Foreign)
        return false; // never replaced; the changes stay pending, and are read from memory
    if (d.pending.isEmpty())
        return taken;
    // A file that stayed damaged is replaced only after a copy of it is safe.
    if (d.trouble == Trouble::Damaged && !keepDamagedCopy(d.path, r.bytes))
        return false;
    if (d.trouble == Trouble::Empty)
        OVLogWarn("Preferences file '%@' stayed empty; it is written again from the last values read.", d.path);
    const QVariantMap merged = mergedValues(d);
    FileIdentity written;
    if (!writeDomainFile(d.path, merged, r.identity, &written))
        return false; // the changes stay pending, and stay over what others wrote, for the next try
    d.stored = merged;
    d.pending.clear();
    d.seen = written;
    d.trouble = Trouble::None;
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
        v = PropertyList::normalized(value);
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
                                   const QString& id)
{
    if (!validDomain(id))
        return false;
    bool changed = false;
    synchronizeDomain(id, [&](Domain& d) {
        const std::optional<QVariant> next = change(valueIn(d, key));
        if (!next)
            return;
        const QVariant v = next->isValid() ? PropertyList::normalized(*next) : QVariant();
        if (next->isValid() && !v.isValid()) {
            OVLogError("Refusing to store a value that is not a property list for key '%@'.", key);
            return;
        }
        d.pending.insert(key, v);
        scheduleAutosave(); // for when it cannot be written now
        changed = true;
    });
    return changed;
}

void Preferences::resetCache()
{
    std::lock_guard lock(store().mutex);
    store().domains.clear();
}
