/*
 * Keeps one process-wide table of injected faults, keyed by cleaned absolute folder path and
 * guarded by a single mutex. An atomic flag mirrors whether the table has entries, so while no
 * fault is set every query returns None after one relaxed load, without locking. Items are looked
 * up through their immediate parent folder, and the errno helpers turn that folder's fault into
 * the error a file operation should report. The same mutex guards the single before-place hook,
 * which is copied out under the lock and called outside it, so a hook may itself set or clear
 * faults.
 */
#include "platform/files/FileFaultInjection.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace FileFaultInjection {
namespace {

// Written only while the mutex is held, always to match the table's emptiness; read without the
// lock by every query.
std::atomic<bool> g_any{false};

std::mutex& faultMutex()
{
    static std::mutex m;
    return m;
}

QHash<QString, Fault>& faults()
{
    static QHash<QString, Fault> table;
    return table;
}

// Keys are absolute and cleaned, so "dir/", "./dir" and the absolute spelling share one entry;
// symbolic links are not resolved, so a folder reached through a link has a different key.
QString normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// For example "/tmp/a/b.log" gives "/tmp/a"; only that folder's fault applies, never one set on a
// folder further up.
QString parentOf(const QString& itemPath)
{
    return QFileInfo(normalized(itemPath)).absolutePath();
}

} // namespace

void setFault(const QString& folderPath, Fault fault)
{
    std::lock_guard lock(faultMutex());
    // None is never stored, which keeps an empty table equivalent to "no fault anywhere".
    if (fault == Fault::None)
        faults().remove(normalized(folderPath));
    else
        faults().insert(normalized(folderPath), fault);
    g_any = !faults().isEmpty();
}

void clearFault(const QString& folderPath)
{
    setFault(folderPath, Fault::None);
}

void clearAll()
{
    std::lock_guard lock(faultMutex());
    faults().clear();
    g_any = false;
}

Fault faultForFolder(const QString& folderPath)
{
    if (!g_any.load(std::memory_order_relaxed) || folderPath.isEmpty())
        return Fault::None;
    std::lock_guard lock(faultMutex());
    return faults().value(normalized(folderPath), Fault::None);
}

Fault faultForItem(const QString& itemPath)
{
    if (!g_any.load(std::memory_order_relaxed) || itemPath.isEmpty())
        return Fault::None;
    // faultForFolder checks the flag again and then takes the lock, since a fault may have been
    // set or cleared in between.
    return faultForFolder(parentOf(itemPath));
}

int entryChangeErrno(const QString& itemPath)
{
    return faultForItem(itemPath) == Fault::ReadOnly ? EACCES : 0;
}

int dataWriteErrno(const QString& itemPath)
{
    const Fault f = faultForItem(itemPath);
    if (f == Fault::ReadOnly)
        return EACCES;
    return f == Fault::Full ? ENOSPC : 0;
}

int renameErrno(const QString& from, const QString& to)
{
    if (!g_any.load(std::memory_order_relaxed))
        return 0;
    const Fault a = faultForItem(from);
    const Fault b = faultForItem(to);
    // As the kernel does: a rename between mounts fails as such before any permission check.
    if (a == Fault::CrossDevice || b == Fault::CrossDevice)
        return EXDEV;
    if (a == Fault::ReadOnly || b == Fault::ReadOnly)
        return EACCES;
    return 0;
}

namespace {
std::atomic<bool> g_hasHook{false};
std::function<void(const QString&)>& hook()
{
    static std::function<void(const QString&)> h;
    return h;
}
} // namespace

void setBeforePlaceHook(std::function<void(const QString& destinationPath)> h)
{
    std::lock_guard lock(faultMutex());
    hook() = std::move(h);
    g_hasHook = bool(hook());
}

// Copying the hook under the lock and calling it after release lets the hook call setFault, which
// takes the same mutex.
void runBeforePlaceHook(const QString& destinationPath)
{
    if (!g_hasHook.load(std::memory_order_relaxed))
        return;
    std::function<void(const QString&)> h;
    {
        std::lock_guard lock(faultMutex());
        h = hook();
    }
    if (h)
        h(destinationPath);
}

ScopedFault::ScopedFault(const QString& folderPath, Fault fault)
    : m_folder(folderPath)
{
    setFault(folderPath, fault);
}

// Clears the folder rather than restoring what was set before, so with two nested ScopedFaults on
// one folder the fault ends with the inner one.
ScopedFault::~ScopedFault()
{
    clearFault(m_folder);
}

} // namespace FileFaultInjection
