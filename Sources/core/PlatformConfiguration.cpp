/*
 * Registers with the platform layer the two programs' bus names, Dropbox's executable name and the
 * default update feed.
 */
#include "core/PlatformConfiguration.h"

#include "BuildSettings.h"
#include "core/DefaultPreferenceValues.h"
#include "core/DropboxScreenshotSharing.h"
#include "platform/apps/Workspace.h"
#include "platform/frameworks/SoftwareUpdater.h"

#include <mutex>

void ConfigurePlatformForTallywick()
{
    static std::once_flag once;
    // call_once runs these registrations once per process, and other first callers wait until it
    // finishes, so none sees them half done.
    std::call_once(once, [] {
        Workspace::registerBusNamedProgram(TallywickBundleIdentifier);
        Workspace::registerBusNamedProgram(TallywickAgentBundleIdentifier);
        Workspace::registerExecutableNames(DropboxBundleIdentifier, {QStringLiteral("dropbox")});
        SoftwareUpdater::setDefaultFeedURL(QStringLiteral(TALLYWICK_UPDATE_FEED_URL));
    });
}
