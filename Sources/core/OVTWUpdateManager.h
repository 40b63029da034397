#pragma once

#include "platform/frameworks/SoftwareUpdater.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <memory>

// The program's delegate of the software-update component. It makes the updater for the
// main application's bundle, decides which feed item is the best valid update, supplies the
// feed parameters and reacts to the component's notices. The agent's updater never offers
// an update itself: it asks the main application to check instead ("checkForUpdatesAction:").
// Before a relaunch after an update the main application quits its agents
// ("quitTallywickAgent:"). Both actions go through ActionPerformer.
class OVTWUpdateManager : public SoftwareUpdaterDelegate {
public:
    // `tallywickApplicationURL` is the main application's bundle (file URL).
    OVTWUpdateManager(bool isMainApp, const QUrl& tallywickApplicationURL);
    ~OVTWUpdateManager() override;

    OVTWUpdateManager(const OVTWUpdateManager&) = delete;
    OVTWUpdateManager& operator=(const OVTWUpdateManager&) = delete;

    bool isMainApp() const { return m_isMainApp; }
    // nullptr when there is no bundle at the address.
    const std::shared_ptr<SoftwareUpdater>& softwareUpdater() const { return m_softwareUpdater; }

    // A check the user asked for (main thread).
    void checkForUpdates(QObject* sender);

    // The running system's version as "major.minor.patch".
    static QString updateSystemVersionString();

    bool hostSupportsItem(const SUAppcastItemPtr& item) const;
    bool isItemNewer(const SUAppcastItemPtr& item) const;
    bool itemContainsSkippedVersion(const SUAppcastItemPtr& item) const;
    bool itemContainsValidUpdate(const SUAppcastItemPtr& item) const;
    // The newest valid item (the earliest among equals), nullptr when none is valid.
    SUAppcastItemPtr bestItemFromFeedItems(const QList<SUAppcastItemPtr>& items, const SUVersionComparison& comparator) const;

    // The two sets of feed parameters.
    static QList<QVariantMap> systemProfileParameters();
    static QList<QVariantMap> versionParameters();

    // SoftwareUpdaterDelegate
    SUAppcastItemPtr bestValidUpdateInAppcast(const SUAppcast& appcast, SoftwareUpdater& updater) override;
    QList<QVariantMap> feedParametersForUpdater(SoftwareUpdater& updater, bool sendingSystemProfile) override;
    bool updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater& updater) override;
    void updaterDidFindValidUpdate(SoftwareUpdater& updater, const SUAppcastItemPtr& item) override;
    void updaterDidNotFindUpdate(SoftwareUpdater& updater) override;
    void updaterWillInstallUpdate(SoftwareUpdater& updater, const SUAppcastItemPtr& item) override;
    void updaterDidAbortWithError(SoftwareUpdater& updater, const Error& error) override;
    void updaterWillRelaunchApplication(SoftwareUpdater& updater) override;
    void updaterWillShowModalAlert(SoftwareUpdater& updater) override;
    void updaterDidShowModalAlert(SoftwareUpdater& updater) override;

private:
    const bool m_isMainApp;
    std::shared_ptr<SoftwareUpdater> m_softwareUpdater;
};
