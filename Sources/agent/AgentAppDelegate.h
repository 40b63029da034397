#pragma once

#include "agent/AgentStatusMenu.h"
#include "agent/MenuStatusItemDelegate.h"
#include "core/ScreenshotHandOff.h"
#include "platform/apps/Application.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class OVTWWatcher;
class OVTWCrashReportManager;
class OVTWUpdateManager;

// The agent's application delegate: registers the defaults, sets up logging, quits when it
// may not run in the background, monitors the screenshot folder, follows the main
// application's notifications and hands screenshots over to it.
class AgentAppDelegate : public QObject,
                         public ApplicationDelegate,
                         public ScreenshotHandOff,
                         public MenuStatusItemDelegate {
    Q_OBJECT
public:
    // Registers the default values, once per process, before anything reads a setting.
    static void initialize();
    // The running agent's delegate (Processor reaches it from the folder watcher's queue).
    static AgentAppDelegate* sharedDelegate();

    AgentAppDelegate();
    ~AgentAppDelegate() override;

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void handleAppleEvent(const QString& eventClass, const QString& eventID) override;

    void setupLogging();
    void addNotificationObservers();
    void showStatusMenu();
    void hideStatusMenu();
    void defaultsChanged();

    bool startMonitoringForScreenshots() override;
    void stopMonitoringForScreenshots() override;
    bool isMonitoring() const override { return m_monitoring; }

    void terminateIfNotAllowedToRunInBackground();
    void permissionToContinueRunningCheck();
    void checkForMultipleApps();
    void checkForMultipleAppsAfterDelay(double seconds);
    void setupSoftwareUpdate();

    static QString appVersionString();
    static QString osVersionString();

    // Hand-off to the main application.
    void postScreenshotInfo(const ScreenshotInfoPtr& info) override;
    QUrl tallywickApplicationURL() const;
    std::optional<QUrl> appBundleURLFromArguments() const;
    void launchTallywickApplicationWithAppleEvent(const QString& eventClass, const QString& eventID) override;
    void aboutAction();
    void preferencesAction();
    void checkForUpdatesAction();

    OVTWWatcher* vnodeWatcher() const { return m_vnodeWatcher.get(); }
    AgentStatusMenu* statusMenu() const { return m_statusMenu.get(); }
    OVTWUpdateManager* updateManager() const { return m_updateManager.get(); }
    const QTimer* permissionTimer() const { return m_permissionTimer; }

    // For tests: the launch arguments, the agent's own bundle and the watcher.
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    void setAgentBundlePath(const QString& path) { m_agentBundlePath = path; }
    void setWatcherFactory(std::function<std::unique_ptr<OVTWWatcher>()> factory) { m_watcherFactory = std::move(factory); }
    // What makes the status menu (main() installs the real one); without it there is none.
    void setStatusMenuFactory(AgentStatusMenuFactory factory) { m_statusMenuFactory = std::move(factory); }

private:
    void updateStatusItemForMonitoring();
    void makeStatusItem();
    QString agentBundlePath() const;

    bool m_monitoring = false;
    bool m_stopFailed = false; // the last stop found nothing running
    std::unique_ptr<OVTWWatcher> m_vnodeWatcher;
    std::unique_ptr<AgentStatusMenu> m_statusMenu;
    std::unique_ptr<OVTWCrashReportManager> m_crashReportManager;
    std::unique_ptr<OVTWUpdateManager> m_updateManager;
    AgentStatusMenuFactory m_statusMenuFactory;
    QPointer<QTimer> m_permissionTimer;
    QStringList m_arguments;
    QString m_agentBundlePath;
    std::function<std::unique_ptr<OVTWWatcher>()> m_watcherFactory;
    std::vector<quint64> m_observers;
};
