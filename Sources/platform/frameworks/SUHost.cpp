/*
 * Answers the update component's questions about the host app: its bundle version comes from the
 * info dictionary, and its settings go through Preferences in the domain named by the bundle
 * identifier. An empty identifier makes every settings read empty and every write a no-op. The
 * system version queries pass through to SystemVersion.
 */
#include "platform/frameworks/SUHost.h"

#include "platform/settings/Preferences.h"

SUHost::SUHost(std::shared_ptr<Bundle> bundle)
    : m_bundle(std::move(bundle))
{
    m_domain = m_bundle->bundleIdentifier();
}

QString SUHost::version() const
{
    const QVariant v = m_bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    // Only a string value counts, so a number stored under CFBundleVersion gives an empty string.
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
    // Takes a bool as stored, or an integer as nonzero: 2 gives true and 0 gives false; a string
    // or an absent value gives nullopt.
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
    // Each write is synchronized at once.
    Preferences::setAppValue(key, value, m_domain);
    Preferences::appSynchronize(m_domain);
}

bool SUHost::exchangeObjectForUserDefaultsKey(const QString& key,
                                              const std::function<std::optional<QVariant>(const QVariant& current)>& change,
                                              bool* lockBusy)
{
    // Cleared first, so with an empty domain the caller reads false rather than a stale value.
    if (lockBusy)
        *lockBusy = false;
    if (m_domain.isEmpty())
        return false;
    return Preferences::exchangeAppValue(key, change, m_domain, lockBusy);
}

OperatingSystemVersion SUHost::operatingSystemVersion()
{
    return SystemVersion::operatingSystemVersion();
}

void SUHost::setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version)
{
    SystemVersion::setOperatingSystemVersionForTesting(version);
}

QString SUHost::systemVersionString()
{
    return SystemVersion::versionString();
}

QString SUHost::systemProductVersion(const QString& osReleasePath)
{
    return SystemVersion::productVersion(osReleasePath);
}
