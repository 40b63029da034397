#include "app/AppDelegate.h"
#include "core/DefaultPreferenceValues.h"
#include "core/PlatformConfiguration.h"
#include "platform/apps/Application.h"
#include "platform/base/Log.h"
#include "platform/gui/ApplicationIcon.h"
#include "platform/settings/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // Windows come and go; when the program ends is the delegate's rule.
    QApplication::setQuitOnLastWindowClosed(false);
    Log::setContext(1);
    ConfigurePlatformForTallywick();
    // The windows, the About panel and the window manager show the program's own icon, and
    // desktops that match windows to their entry find it.
    ApplicationIcon::install();
    QGuiApplication::setDesktopFileName(TallywickBundleIdentifier);
    AppDelegate::initialize();
    AppDelegate delegate;
    Application app(TallywickBundleIdentifier, &delegate);
    // The agent hands screenshots over by notification once the name is owned, so the name
    // is claimed only when the delegate listens.
    app.setClaimsBusNameAtLaunch(false);
    const int code = app.run();
    UserDefaults::standardUserDefaults().synchronize();
    Log::flush();
    return code;
}
