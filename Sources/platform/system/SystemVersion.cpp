/*
 * Gives the system version in several forms. operatingSystemVersion parses the uname release once
 * per process, unless a test version has been set; that override is checked first on every call,
 * under a mutex. versionString formats those numbers. operatingSystemVersionString joins the
 * os-release VERSION_ID with Qt's product name and kernel version, and productVersion reads that
 * VERSION_ID.
 */
#include "platform/system/SystemVersion.h"

#include "platform/base/PlaceholderFormat.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <mutex>

#include <sys/utsname.h>

namespace {

std::mutex g_versionMutex;
std::optional<OperatingSystemVersion> g_testVersion;

OperatingSystemVersion kernelVersion()
{
    OperatingSystemVersion version;
    struct utsname names {};
    // If uname fails, the version stays 0.0.0.
    if (uname(&names) != 0)
        return version;
    // "6.1.0-18-amd64": the leading numbers.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    // Missing groups capture empty text, whose toInt is 0, so "5.15" gives 5.15.0.
    const QRegularExpressionMatch m = numbers.match(QString::fromLatin1(names.release));
    if (m.hasMatch()) {
        version.majorVersion = m.captured(1).toInt();
        version.minorVersion = m.captured(2).toInt();
        version.patchVersion = m.captured(3).toInt();
    }
    return version;
}

} // namespace

OperatingSystemVersion SystemVersion::operatingSystemVersion()
{
    {
        std::lock_guard lock(g_versionMutex);
        if (g_testVersion)
            return *g_testVersion;
    }
    // The kernel is read once; the static's initialisation is thread-safe.
    static const OperatingSystemVersion version = kernelVersion();
    return version;
}

void SystemVersion::setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version)
{
    std::lock_guard lock(g_versionMutex);
    g_testVersion = version;
}

QString SystemVersion::versionString()
{
    const OperatingSystemVersion v = operatingSystemVersion();
    return ovFormat("%@.%@.%@", v.majorVersion, v.minorVersion, v.patchVersion);
}

QString SystemVersion::operatingSystemVersionString()
{
    return ovFormat("Version %@ (%@; kernel %@)", productVersion(), QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QString SystemVersion::productVersion(const QString& osReleasePath)
{
    QFile file(osReleasePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The first VERSION_ID line wins; lines are trimmed first, so leading blanks are allowed.
        if (!line.startsWith(QLatin1String("VERSION_ID=")))
            continue;
        QString value = line.mid(11);
        // One pair of matching quotes is removed, so "12" gives 12; mismatched quotes are kept.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    // A file without the key gives the same empty string as an unreadable one.
    return {};
}
