#include "app/ScreenshotReception.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Application.h"
#include "platform/base/Log.h"
#include "platform/bus/DesktopNotification.h"
#include "platform/settings/UserDefaults.h"

#include <QApplication>

namespace {

// Until the application's own delegate takes them over: screenshots handed over by the agent
// or by launch arguments open renaming windows.
class RenamingWindowsDelegate : public ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override
    {
        OVTWTallywickWindowController::setDismissalNotifier([](const QString& title, const QString& text) {
            DesktopNotification::deliver(QStringLiteral("Tallywick"), title, text);
        });
        m_reception.addObservers();
        m_reception.processCommandLineArguments(UserDefaults::standardUserDefaults());
    }
    void applicationWillTerminate() override { m_reception.removeObservers(); }
    void openArguments(const QStringList& arguments) override { m_reception.processForwardedArguments(arguments); }

private:
    ScreenshotReception m_reception;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // The last-window rule is the program's own.
    QApplication::setQuitOnLastWindowClosed(false);
    Log::setContext(1);
    AppUserDefaults::sharedTallywickDefaults().registerDefaults(DefaultPreferenceValues());
    UserDefaults::standardUserDefaults().registerDefaults(DefaultPreferenceValues());
    RenamingWindowsDelegate delegate;
    Application app(TallywickBundleIdentifier, &delegate);
    const int code = app.run();
    Log::flush();
    return code;
}
