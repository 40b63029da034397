/*
 * Recomputes the log level from the shared "verboseMode" setting, keeping every other flag of the
 * current level.
 */
#include "core/LogLevelSetting.h"

#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/base/Log.h"

void ApplyLogLevelFromSettings()
{
    // Debug is cleared on every call, so reapplying never leaves it set.
    quint32 level = Log::level() & ~quint32(LogFlagDebug);
    const bool verbose = AppUserDefaults::sharedTallywickDefaults().boolForKey(DefaultsKey::verboseMode);
    if (verbose)
        level |= LogFlagVerbose;
    Log::setLevel(level);
    if (verbose)
        OVLogVerbose("%@ is on", QStringLiteral("verboseMode"));
}
