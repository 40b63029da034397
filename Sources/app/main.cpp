#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/PlatformConfiguration.h"
#include "platform/base/Log.h"

#include <QApplication>

// The main application's program. Its windows are not built yet; it registers the shared
// defaults so that never-written keys read their table values here as in the agent.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Log::setContext(1);
    ConfigurePlatformForTallywick();
    AppUserDefaults::sharedTallywickDefaults().registerDefaults(DefaultPreferenceValues());
    return 0;
}
