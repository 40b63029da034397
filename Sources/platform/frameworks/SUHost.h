#pragma once

#include "platform/apps/Bundle.h"
#include "platform/system/SystemVersion.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// The bundle an updater serves and the update component's settings for it, kept in the
// preferences domain of the bundle's identifier.
class SUHost {
public:
    explicit SUHost(std::shared_ptr<Bundle> bundle);

    const Bundle& bundle() const { return *m_bundle; }
    QString bundlePath() const { return m_bundle->bundlePath(); }
    // The bundle's identifier, which names the settings domain.
    QString domain() const { return m_domain; }
    QString version() const;  // CFBundleVersion, empty when none

    QVariant objectForUserDefaultsKey(const QString& key) const;
    QString stringForUserDefaultsKey(const QString& key) const;  // null unless a text
    std::optional<bool> boolForUserDefaultsKey(const QString& key) const;
    void setObjectForUserDefaultsKey(const QVariant& value, const QString& key);
    // Under the settings' lock, so no other program comes between: `change` sees the newest
    // stored value and gives the one to write, or nullopt to leave it. Whether it gave one.
    // While another process holds the lock, the main thread does not wait: `change` is not
    // called and `lockBusy` is set.
    bool exchangeObjectForUserDefaultsKey(const QString& key,
                                          const std::function<std::optional<QVariant>(const QVariant& current)>& change,
                                          bool* lockBusy = nullptr);

    // The running system's version (SystemVersion): the numbers of the kernel release, which
    // is what an update's system bounds are compared with and what the feed is told.
    static OperatingSystemVersion operatingSystemVersion();
    // Tests fix the version; nullopt restores the system's.
    static void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
    // operatingSystemVersion() as the text an update's bounds are compared with.
    static QString systemVersionString();
    // The distribution's product version (VERSION_ID of os-release), empty when unknown.
    static QString systemProductVersion(const QString& osReleasePath = QStringLiteral("/etc/os-release"));

private:
    std::shared_ptr<Bundle> m_bundle;
    QString m_domain;
};

// Settings of the update component.
namespace SUDefaultsKey {
inline const QString feedURL = QStringLiteral("SUFeedURL");
inline const QString skippedVersion = QStringLiteral("SUSkippedVersion");
inline const QString enableAutomaticChecks = QStringLiteral("SUEnableAutomaticChecks");
inline const QString automaticallyUpdate = QStringLiteral("SUAutomaticallyUpdate");
inline const QString sendProfileInfo = QStringLiteral("SUSendProfileInfo");
inline const QString enableSystemProfiling = QStringLiteral("SUEnableSystemProfiling");
inline const QString hasLaunchedBefore = QStringLiteral("SUHasLaunchedBefore");
inline const QString scheduledCheckInterval = QStringLiteral("SUScheduledCheckInterval");
inline const QString lastCheckTime = QStringLiteral("SULastCheckTime");
} // namespace SUDefaultsKey
