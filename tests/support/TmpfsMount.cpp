#include "support/TmpfsMount.h"

#include "support/TestEnvironment.h"

#include <QFile>

#include <atomic>
#include <sched.h>
#include <sys/mount.h>

namespace tw::test {

namespace {
std::atomic<bool> g_privateNamespace{false};
}

bool enterPrivateMountNamespace()
{
    if (g_privateNamespace)
        return true;
    // Private propagation too, or our mounts would still reach the namespace we came from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    g_privateNamespace = true;
    return true;
}

TmpfsMount::TmpfsMount()
    : m_path(makeTempDir(QStringLiteral("tmpfs")))
{
    // Never outside a namespace of our own: the mount would be the whole machine's.
    if (!g_privateNamespace)
        return;
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=4m,mode=0755")
        == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool TmpfsMount::makeReadOnly()
{
    return m_mounted
        && ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr)
        == 0;
}

} // namespace tw::test
