#pragma once

#include <QString>

// What the agent's status menu needs of the agent's application delegate.
class MenuStatusItemDelegate {
public:
    virtual ~MenuStatusItemDelegate() = default;

    virtual bool isMonitoring() const = 0;
    virtual bool startMonitoringForScreenshots() = 0;
    virtual void stopMonitoringForScreenshots() = 0;
    // Launches or activates the main application with a launch Apple event, such as
    // "aevt"/"abou" (About), "aevt"/"pref" (Preferences) or "OVTW"/"Updt" (check for updates).
    virtual void launchTallywickApplicationWithAppleEvent(const QString& eventClass, const QString& eventID) = 0;
    // Asks every running main application to terminate, without waiting for it. By default
    // the owner of the main application's bus name is asked through its Terminate method.
    virtual void terminateRunningTallywickApplications();
    // Ends the agent through the normal path (will-terminate logs and stops monitoring).
    virtual void terminateAgent();
};
