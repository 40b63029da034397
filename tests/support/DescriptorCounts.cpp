/*
 * Counts this process's open descriptors and inotify watches by reading its /proc entries, for
 * tests that compare counts before and after a cycle.
 */
#include "support/DescriptorCounts.h"

#include "platform/dispatch/InotifyReactor.h"

#include <QDir>
#include <QFile>

namespace tw::test {

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

int inotifyWatchCount()
{
    // With no inotify instance there are no watches, so the result is 0 rather than the unreadable
    // -1.
    const int fd = InotifyReactor::shared().inotifyDescriptor();
    if (fd < 0)
        return 0;
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    // Each watch has one line with this prefix in the instance's fdinfo file.
    return int(info.readAll().count("inotify wd:"));
}

} // namespace tw::test
