#pragma once

#include "platform/base/Error.h"
#include "platform/frameworks/SUAppcast.h"

#include <QList>
#include <QVariantMap>

class SoftwareUpdater;

// What an updater asks and tells its delegate. Every call comes on the main thread.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;

    // The best valid update among the feed's items, or nullptr for none. By default the
    // updater's own choice (SoftwareUpdater::defaultBestValidUpdate).
    virtual SUAppcastItemPtr bestValidUpdateInAppcast(const SUAppcast& appcast, SoftwareUpdater& updater);
    // Parameters added to a feed request: dictionaries with "key", "value", "displayKey" and
    // "displayValue". `sendingSystemProfile` says whether the system profile goes along.
    virtual QList<QVariantMap> feedParametersForUpdater(SoftwareUpdater& /*updater*/, bool /*sendingSystemProfile*/)
    {
        return {};
    }
    // Whether the user may be asked to allow automatic checks.
    virtual bool updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater& /*updater*/) { return true; }

    virtual void updaterDidFindValidUpdate(SoftwareUpdater& /*updater*/, const SUAppcastItemPtr& /*item*/) {}
    virtual void updaterDidNotFindUpdate(SoftwareUpdater& /*updater*/) {}
    virtual void updaterWillInstallUpdate(SoftwareUpdater& /*updater*/, const SUAppcastItemPtr& /*item*/) {}
    virtual void updaterDidAbortWithError(SoftwareUpdater& /*updater*/, const Error& /*error*/) {}
    virtual void updaterWillRelaunchApplication(SoftwareUpdater& /*updater*/) {}
    virtual void updaterWillShowModalAlert(SoftwareUpdater& /*updater*/) {}
    virtual void updaterDidShowModalAlert(SoftwareUpdater& /*updater*/) {}
};
