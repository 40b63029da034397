#include "agent/MenuStatusItemDelegate.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Application.h"

#include <QDBusConnection>
#include <QDBusMessage>

void MenuStatusItemDelegate::terminateRunningTallywickApplications()
{
    // One bus name, one owner: that is every running main application of this user.
    const QDBusMessage call = QDBusMessage::createMethodCall(TallywickBundleIdentifier, TallywickApplicationPath,
                                                             TallywickApplicationInterface, QStringLiteral("Terminate"));
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

void MenuStatusItemDelegate::terminateAgent()
{
    if (Application* application = Application::sharedApplication())
        application->terminate();
}
