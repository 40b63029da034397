#include "agent/MenuStatusItemDelegate.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Application.h"
#include "platform/apps/ApplicationLauncher.h"

void MenuStatusItemDelegate::terminateRunningTallywickApplications()
{
    // One bus name, one owner: that is every running main application of this user.
    ApplicationLauncher::terminateRunningApplication(TallywickBundleIdentifier);
}

void MenuStatusItemDelegate::terminateAgent()
{
    if (Application* application = Application::sharedApplication())
        application->terminate();
}
