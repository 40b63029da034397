#include "platform/frameworks/SUHost.h"

#include "platform/settings/Preferences.h"

#include <QFile>
#include <QRegularExpression>
#include <mutex>
#include <sys/utsname.h>

namespace {

std::mutex g_versionMutex;
std::optional<OperatingSystemVersion> g_testVersion;

OperatingSystemVersion kernelVersion()
{
    OperatingSystemVersion version;
    struct utsname names {};
    if (uname(&names) != 0)
        return version;
    // "6.1.0-18-amd64": the leading numbers.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(QString::fromLatin1(names.release));
    if (m.hasMatch()) {
        version.majorVersion = m.captured(1).toInt();
        version.minorVersion = m.captured(2).toInt();
        version.patchVersion = m.captured(3).toInt();
    }
    return version;
}

} // namespace

SUHost::SUHost(std::shared_ptr<Bundle> bundle)
    : m_bundle(std::move(bundle))
{
    m_domain = m_bundle->bundleIdentifier();
}

QString SUHost::version() const
{
    const QVariant v = m_bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariant SUHost::objectForUserDefaultsKey(const QString& key) const
{
    if (m_domain.isEmpty())
        return {};
    return Preferences::copyAppValue(key, m_domain);
}

QString SUHost::stringForUserDefaultsKey(const QString& key) const
{
    const QVariant v = objectForUserDefaultsKey(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<bool> SUHost::boolForUserDefaultsKey(const QString& key) const
{
    const QVariant v = objectForUserDefaultsKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong() != 0;
    default:
        return std::nullopt;
    }
}

void SUHost::setObjectForUserDefaultsKey(const QVariant& value, const QString& key)
{
    if (m_domain.isEmpty())
        return;
    Preferences::setAppValue(key, value, m_domain);
    Preferences::appSynchronize(m_domain);
}

OperatingSystemVersion SUHost::operatingSystemVersion()
{
    {
        std::lock_guard lock(g_versionMutex);
        if (g_testVersion)
            return *g_testVersion;
    }
    static const OperatingSystemVersion version = kernelVersion();
    return version;
}

void SUHost::setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version)
{
    std::lock_guard lock(g_versionMutex);
    g_testVersion = version;
}

QString SUHost::systemProductVersion(const QString& osReleasePath)
{
    QFile file(osReleasePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("VERSION_ID=")))
            continue;
        QString value = line.mid(11);
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}
