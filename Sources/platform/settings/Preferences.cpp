#include "platform/settings/Preferences.h"

#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/base/XdgBaseDirectories.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Domain {
    bool loaded = false;
    QVariantMap values;
    QSet<QString> changed;  // keys set or removed since the last synchronize
};

struct Store {
    std::mutex mutex;
    QHash<QString, Domain> domains;
};

Store& store()
{
    static Store* s = new Store;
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

// Reads the domain file. A missing file is an empty domain; a corrupt one is set aside.
// `readable` turns false when the file is there but cannot be read: it must not be
// replaced then, or every key of the other process would be lost.
QVariantMap readDomainFile(const QString& path, bool* readable = nullptr)
{
    if (readable)
        *readable = true;
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly)) {
        OVLogError("Could not read preferences file '%@': %@", path, f.errorString());
        if (readable)
            *readable = false;
        return {};
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        OVLogError("Could not read preferences file '%@': %@", path, f.errorString());
        if (readable)
            *readable = false;
        return {};
    }
    f.close();
    if (data.isEmpty())
        return {};
    Error error;
    const QVariant v = PropertyList::fromData(data, &error);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    const QString aside = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        OVLogError("Preferences file '%@' is damaged; it was kept as '%@' and is read as empty.", path, aside);
    else
        OVLogError("Preferences file '%@' is damaged and could not be set aside: %@", path, QString::fromLocal8Bit(strerror(errno)));
    return {};
}

bool writeDomainFile(const QString& path, const QVariantMap& values)
{
    Error error;
    const QByteArray xml = PropertyList::toXml(values, &error);
    if (xml.isEmpty()) {
        OVLogError("Could not encode preferences for '%@': %@", path, error);
        return false;
    }
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp-") + QString::number(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        OVLogError("Could not write preferences file '%@': %@", path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    qsizetype done = 0;
    while (done < xml.size()) {
        const ssize_t n = ::write(fd, xml.constData() + done, size_t(xml.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.constData());
            OVLogError("Could not write preferences file '%@': %@", path, QString::fromLocal8Bit(strerror(e)));
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int e = errno;
        ::unlink(tmp.constData());
        OVLogError("Could not write preferences file '%@': %@", path, QString::fromLocal8Bit(strerror(e)));
        return false;
    }
    return true;
}

// Loads a domain on first use, under the file lock. Caller holds the store mutex.
Domain& loadedDomain(const QString& id)
{
    Domain& d = store().domains[id];
    if (!d.loaded) {
        d.loaded = true;
        const QString path = Preferences::domainPath(id);
        QDir().mkpath(Preferences::preferencesFolder());
        FileLock lock(path + QStringLiteral(".lock"));
        d.values = readDomainFile(path);
    }
    return d;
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
    return loadedDomain(id).values.value(key);
}

QVariantMap Preferences::copyAllValues(const QString& id)
{
    if (!validDomain(id))
        return {};
    std::lock_guard lock(store().mutex);
    return loadedDomain(id).values;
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
    Domain& d = loadedDomain(id);
    if (v.isValid())
        d.values.insert(key, v);
    else
        d.values.remove(key);
    d.changed.insert(key);
    return true;
}

bool Preferences::appSynchronize(const QString& id)
{
    if (!validDomain(id))
        return false;
    std::lock_guard lock(store().mutex);
    Domain& d = loadedDomain(id);
    const QString path = domainPath(id);
    QDir().mkpath(preferencesFolder());
    FileLock fileLock(path + QStringLiteral(".lock"));
    if (!fileLock.held())
        return false;
    bool readable = true;
    QVariantMap merged = readDomainFile(path, &readable);
    if (!readable)
        return false; // the changes stay pending for the next synchronize
    bool ok = true;
    if (!d.changed.isEmpty()) {
        for (const QString& key : std::as_const(d.changed)) {
            auto it = d.values.constFind(key);
            if (it != d.values.cend())
                merged.insert(key, *it);
            else
                merged.remove(key);
        }
        ok = writeDomainFile(path, merged);
        // An unwritten change stays marked, and stays over what others wrote, for the next try.
        if (ok)
            d.changed.clear();
    }
    d.values = merged;
    return ok;
}

void Preferences::resetCache()
{
    std::lock_guard lock(store().mutex);
    store().domains.clear();
}
