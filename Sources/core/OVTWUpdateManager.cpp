/*
 * Acts as the update component's delegate for both the main application and its agent. The
 * constructor builds the updater for the main application's bundle and registers itself. The
 * component calls bestValidUpdateInAppcast, which filters items by itemContainsValidUpdate (system
 * bounds, newer, not skipped) and keeps the newest. In the agent that item is not returned; the
 * main application is asked to check instead.
 */
#include "core/OVTWUpdateManager.h"

#include "core/ActionPerformer.h"
#include "core/PlatformConfiguration.h"
#include "core/AppUserDefaults.h"
#include "core/VideoHardwareInfo.h"
#include "platform/apps/Bundle.h"
#include "platform/base/PlaceholderFormat.h"
#include "platform/base/Log.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// How the update component is named in the log.
const QString UpdaterName = QStringLiteral("SoftwareUpdater");

const QString CheckForUpdatesAction = QStringLiteral("checkForUpdatesAction:");
const QString QuitTallywickAgentAction = QStringLiteral("quitTallywickAgent:");

const SUVersionComparison& standardComparator()
{
    return SUStandardVersionComparator::defaultComparator();
}

// Null when the info-dictionary value is missing or not a string; versionParameters tests isNull
// to leave appVersion out.
QString mainBundleVersion()
{
    const QVariant v = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Builds one feed parameter: the key and value sent, plus a label and value for display.
QVariantMap feedParameter(const QString& key, const QVariant& value, const QString& displayKey, const QString& displayValue)
{
    return {
        {QStringLiteral("key"), key},
        {QStringLiteral("value"), value},
        {QStringLiteral("displayKey"), displayKey},
        {QStringLiteral("displayValue"), displayValue},
    };
}

qint64 activeDisplayCount()
{
    // Zero without a QGuiApplication, since QGuiApplication::screens needs one.
    return QGuiApplication::instance() ? qint64(QGuiApplication::screens().size()) : 0;
}

} // namespace

OVTWUpdateManager::OVTWUpdateManager(bool isMainApp, const QUrl& tallywickApplicationURL)
    : m_isMainApp(isMainApp)
{
    ConfigurePlatformForTallywick();
    // A non-file URL gives an empty path; when no updater results, the manager stays inert: no
    // delegate is set and checkForUpdates does nothing.
    const QString path = tallywickApplicationURL.isLocalFile() ? tallywickApplicationURL.toLocalFile() : QString();
    m_softwareUpdater = SoftwareUpdater::updaterForBundle(Bundle::bundleWithPath(path));
    if (!m_softwareUpdater) {
        OVLogError("%@ has no application bundle at %@", UpdaterName, tallywickApplicationURL);
        return;
    }
    m_softwareUpdater->setDelegate(this);
    m_softwareUpdater->setAutomaticallyDownloadsUpdates(false);
}

OVTWUpdateManager::~OVTWUpdateManager()
{
    // Clears the delegate only if it is still this object, so a delegate installed by someone else
    // afterwards is left alone.
    if (m_softwareUpdater && m_softwareUpdater->delegate() == this)
        m_softwareUpdater->setDelegate(nullptr);
}

void OVTWUpdateManager::checkForUpdates(QObject* sender)
{
    if (m_softwareUpdater)
        m_softwareUpdater->checkForUpdates(sender);
}

QString OVTWUpdateManager::updateSystemVersionString()
{
    return SUHost::systemVersionString();
}

bool OVTWUpdateManager::hostSupportsItem(const SUAppcastItemPtr& item) const
{
    // Empty bounds mean no limit; with both empty the system version is not even read.
    const QString& minimum = item->minimumSystemVersion;
    const QString& maximum = item->maximumSystemVersion;
    if (minimum.isEmpty() && maximum.isEmpty())
        return true;
    const QString system = updateSystemVersionString();
    // Minimum "10.13" against system "10.15.7" compares ascending, so it is met; maximum "10.14"
    // also compares ascending and fails. Equal versions meet both bounds.
    const bool minimumMet = minimum.isEmpty() || standardComparator().compareVersion(minimum, system) != SUOrderedDescending;
    const bool maximumMet = maximum.isEmpty() || standardComparator().compareVersion(maximum, system) != SUOrderedAscending;
    return minimumMet && maximumMet;
}

bool OVTWUpdateManager::isItemNewer(const SUAppcastItemPtr& item) const
{
    // The running program's own version: in the agent, the agent's.
    return standardComparator().compareVersion(mainBundleVersion(), item->versionString) == SUOrderedAscending;
}

bool OVTWUpdateManager::itemContainsSkippedVersion(const SUAppcastItemPtr& item) const
{
    const QString skipped = AppUserDefaults::sharedTallywickDefaults().stringForKey(SUDefaultsKey::skippedVersion);
    if (skipped.isNull())
        return false;
    // The item counts as skipped when its version is at or below the skipped one: skipped "2.0"
    // hides "1.9" and "2.0" but not "2.0.1".
    return standardComparator().compareVersion(item->versionString, skipped) != SUOrderedDescending;
}

bool OVTWUpdateManager::itemContainsValidUpdate(const SUAppcastItemPtr& item) const
{
    // The null check comes first because the other three tests dereference item.
    return item && hostSupportsItem(item) && isItemNewer(item) && !itemContainsSkippedVersion(item);
}

SUAppcastItemPtr OVTWUpdateManager::bestItemFromFeedItems(const QList<SUAppcastItemPtr>& items,
                                                          const SUVersionComparison& comparator) const
{
    SUAppcastItemPtr best;
    for (const SUAppcastItemPtr& item : items) {
        if (!itemContainsValidUpdate(item))
            continue;
        // Valid items 1.1, 1.3, 1.3 leave the first 1.3 as best, since the second compares Same
        // and does not replace it.
        if (!best || comparator.compareVersion(best->versionString, item->versionString) == SUOrderedAscending)
            best = item;
    }
    return best;
}

QList<QVariantMap> OVTWUpdateManager::systemProfileParameters()
{
    VideoHardwareInfo video;
    // The IDs are read from the selected device, so interrogation and selection must come first.
    video.interrogateHardware();
    video.selectDevice();
    const quint32 vendor = video.vendorID();
    const quint32 device = video.deviceID();
    const qint64 displays = activeDisplayCount();
    return {
        feedParameter(QStringLiteral("vidVendor"), qlonglong(vendor), OVLocalizedString(QStringLiteral("Video Card Vendor")),
                      VideoHardwareInfo::translateVideoVendorID(vendor)),
        feedParameter(QStringLiteral("vidDeviceID"), qlonglong(device), OVLocalizedString(QStringLiteral("Video Card Model")),
                      VideoHardwareInfo::translateVideoDeviceID(device, vendor)),
        feedParameter(QStringLiteral("numDisplays"), qlonglong(displays),
                      OVLocalizedString(QStringLiteral("Number of Displays")), QString::number(displays)),
    };
}

QList<QVariantMap> OVTWUpdateManager::versionParameters()
{
    QList<QVariantMap> parameters;
    const QString appVersion = mainBundleVersion();
    // appVersion is left out when the bundle has no string version; osVersion is always sent.
    if (!appVersion.isNull())
        parameters << feedParameter(QStringLiteral("appVersion"), appVersion,
                                    OVLocalizedString(QStringLiteral("Application Version")), appVersion);
    // The same text the update's system bounds are compared with.
    const QString osVersion = updateSystemVersionString();
    parameters << feedParameter(QStringLiteral("osVersion"), osVersion, OVLocalizedString(QStringLiteral("OS Version")), osVersion);
    return parameters;
}

SUAppcastItemPtr OVTWUpdateManager::bestValidUpdateInAppcast(const SUAppcast& appcast, SoftwareUpdater&)
{
    const SUAppcastItemPtr best = bestItemFromFeedItems(appcast.items(), standardComparator());
    if (m_isMainApp)
        return best;
    // The agent never presents an update: the main application does.
    if (best) {
        OVLogInfo("Launching app to present update %@", best->title);
        // The request goes out only when a valid update exists, so the agent does not launch the
        // main application for nothing.
        ActionPerformer::tryToPerform(CheckForUpdatesAction);
    }
    // Returning nullptr leaves the agent's updater with no item, even though the main application
    // was asked to check.
    return nullptr;
}

QList<QVariantMap> OVTWUpdateManager::feedParametersForUpdater(SoftwareUpdater&, bool sendingSystemProfile)
{
    // The component picks the set: the system profile when it is sending one, otherwise the
    // version pair.
    return sendingSystemProfile ? systemProfileParameters() : versionParameters();
}

bool OVTWUpdateManager::updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater&)
{
    // Only the main application asks the user; the agent never prompts.
    return m_isMainApp;
}

void OVTWUpdateManager::updaterDidFindValidUpdate(SoftwareUpdater&, const SUAppcastItemPtr&)
{
    OVLogDebug("%@ found a valid update", UpdaterName);
}

void OVTWUpdateManager::updaterDidNotFindUpdate(SoftwareUpdater&)
{
    OVLogDebug("%@ found no valid update", UpdaterName);
}

void OVTWUpdateManager::updaterWillInstallUpdate(SoftwareUpdater&, const SUAppcastItemPtr& item)
{
    OVLogInfo("%@ will install update %@ version %@", UpdaterName, item ? item->title : QString(),
              item ? item->versionString : QString());
}

void OVTWUpdateManager::updaterDidAbortWithError(SoftwareUpdater&, const Error& error)
{
    OVLogError("%@ aborted the update: %@", UpdaterName, error);
}

void OVTWUpdateManager::updaterWillRelaunchApplication(SoftwareUpdater&)
{
    OVLogInfo("%@ will relaunch app", UpdaterName);
    // Only the main application sends the quit to its agents; an agent's relaunch sends nothing.
    if (m_isMainApp)
        ActionPerformer::tryToPerform(QuitTallywickAgentAction);
}

void OVTWUpdateManager::updaterWillShowModalAlert(SoftwareUpdater&)
{
    OVLogDebug("%@ will show a modal alert", UpdaterName);
}

void OVTWUpdateManager::updaterDidShowModalAlert(SoftwareUpdater&)
{
    OVLogDebug("%@ did show a modal alert", UpdaterName);
}
