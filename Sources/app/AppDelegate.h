#pragma once

#include "app/events/AppCommands.h"
#include "platform/apps/Application.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/bus/UserNotificationCenter.h"
#include "platform/gui/MenuResponder.h"
#include "platform/settings/UserDefaults.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class AgentLoginItems;
class OVTWLogWindowController;
class ScreenshotReception;
class SoftwareUpdateAlerts;
class OVTWCrashReportManager;
class OVTWUpdateManager;
class QAction;
class WindowController;

// The main application's delegate: runs start-up and shut-down in their fixed order, owns
// what lives as long as the program, observes the thirteen settings the agent must hear of,
// and answers the menu commands no window takes.
//
// Hook points for the parts built on it: screenshotTaken() and processCommandLineArguments()
// (reception of screenshots), handleOpenArguments() (what a second launch forwards),
// the four Apple-event handlers and handleGetURLEvent() (URL scheme), registerMenuAction()
// (menu commands), screenshotReception() (the renaming windows and the last-window rule),
// prepareShareMenu() (the Share menu at launch).
class AppDelegate : public QObject,
                    public ApplicationDelegate,
                    public MenuResponder,
                    public UserNotificationCenterDelegate,
                    public AppCommands {
    Q_OBJECT
public:
    // The thirteen observed settings, in the order they are observed.
    static const QStringList& observedKeys();

    // Registers the default values once per process, before any setting is read.
    static void initialize();
    static AppDelegate* sharedDelegate();

    // `defaults`: the program's standard user defaults (the shared domain).
    explicit AppDelegate(UserDefaults& defaults = UserDefaults::standardUserDefaults());
    ~AppDelegate() override;

    // ApplicationDelegate
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void handleAppleEvent(const QString& eventClass, const QString& eventID) override;
    void openArguments(const QStringList& arguments) override;

    // MenuResponder: the actions registered with registerMenuAction().
    bool performAction(const QString& action, QAction* sender) override;
    std::optional<bool> validateMenuItem(QAction* item) override;
    // A menu command of the application; `validate` (optional) says when its item is enabled.
    void registerMenuAction(const QString& action, std::function<void(QAction*)> perform,
                            std::function<bool(QAction*)> validate = {});

    // UserNotificationCenterDelegate: shown even while the program is active.
    bool shouldPresentNotification(const UserNotification&) override { return true; }

    // Apple events (installed at will-finish-launching, in this order).
    using AppleEventHandler = std::function<void()>;
    void setAppleEventHandler(const QString& eventClass, const QString& eventID, AppleEventHandler handler);
    void handleAboutEvent();
    void handlePreferencesEvent();
    void handleCheckForUpdatesEvent();
    // The URL's raw text: a URL class would lower-case the scheme before the match.
    void handleGetURLEvent(const QString& urlText);

    // AppCommands: what Apple events, "ovtw:" URLs and the menu bar end in.
    void orderFrontStandardAboutPanel() override;
    void preferences() override;
    void resetPreferences() override;
    void resetAutoRenameCounter() override;
    void logWindowAction() override;
    void revealLogInFinderAction() override;
    void checkForUpdates() override;
    void sendFeedbackAction() override;
    void helpAction() override;
    // The preferences window, made once and kept to the end of the process.
    void loadPreferencesController();
    WindowController* preferencesWindowController() const { return m_preferencesWindowController.get(); }
    OVTWLogWindowController* logWindowController() const { return m_logWindowController; }
    // The log window's controller, made when none is held; its window is not shown.
    OVTWLogWindowController* makeLogWindowController();
    // The menu bar's commands of the application (About, Preferences…, Log, Help, Share …).
    void installCommandMenus();
    // The help page: http://<help host>/support/?source=app.
    static QUrl helpPageURL();

    void setupLogging();
    void addNotificationObservers();
    void removeNotificationObservers();
    // The reaction to a change of one observed setting.
    void observeValueForKeyPath(const QString& keyPath);
    void hideWelcomeWindow();
    void setupSoftwareUpdate();
    void checkDropbox();
    // Offers once per launch to install the program's desktop entry (menu entry and URL scheme).
    void offerDesktopEntryInstall();
    void prepareShareMenu();
    // The "ovtw:" URL among a launch's arguments, as the 'GURL'/'GURL' event.
    void handleLaunchURL(const QStringList& arguments);

    // Reception of screenshots.
    void screenshotTaken(const QVariantMap& userInfo);
    void processCommandLineArguments();
    // A forwarded launch (program first), once did-finish-launching has run.
    void handleOpenArguments(const QStringList& arguments);
    // Whether a launch carries nothing to do: no screenshot, no link, no Apple event.
    static bool isPlainLaunch(const QStringList& arguments);
    // The platform's reopen, for a plain launch (from the applications menu, or a second
    // one): the program's frontmost window comes forward; with none shown, the preferences
    // window opens, so that a launch never shows nothing.
    void reopen();
    // Opens the renaming windows and keeps the last-window rule.
    ScreenshotReception& screenshotReception();

    // The agent and its login item.
    QUrl tallywickAgentApplicationURL() const;
    void launchTallywickAgent();
    void quitTallywickAgent();
    void addAgentToLoginItems();
    void ensureAgentIsInLoginItems();
    void removeAgentFromLoginItems();

    // The first-run consent step: the panel, then the login item by "startAtLogIn", then
    // "hasAskedToStartAtLogIn" = YES. A panel that was not answered changes nothing.
    void runUserConsentStep();

    static QString appVersionString();
    static QString osVersionString();

    UserDefaults& defaults() const { return m_defaults; }
    QSet<WindowController*>& windowControllers() { return m_windowControllers; }
    OVTWUpdateManager* updateManager() const { return m_updateManager.get(); }
    bool hasFinishedLaunching() const { return m_didFinishLaunching; }

    // For tests: the launch arguments, the consent panel, the desktop-entry offer.
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    const QStringList& arguments() const { return m_arguments; }
    void setConsentPanelRunner(std::function<int()> runner) { m_consentPanelRunner = std::move(runner); }
    void setDesktopEntryOfferEnabled(bool enabled) { m_desktopEntryOfferEnabled = enabled; }
    // Runs the reset question and returns its button (1000 for Reset); tests answer it.
    void setResetQuestionRunner(std::function<int()> runner) { m_resetQuestionRunner = std::move(runner); }

private:
    struct MenuAction {
        std::function<void(QAction*)> perform;
        std::function<bool(QAction*)> validate;
    };

    AgentLoginItems& loginItems();
    void post(const QString& name);
    void installAppleEventHandlers();

    UserDefaults& m_defaults;
    QStringList m_arguments;
    QSet<WindowController*> m_windowControllers;
    std::unique_ptr<OVTWCrashReportManager> m_crashReportManager;
    std::unique_ptr<OVTWUpdateManager> m_updateManager;
    std::unique_ptr<AgentLoginItems> m_loginItems;
    std::unique_ptr<ScreenshotReception> m_screenshotReception;
    std::map<QString, AppleEventHandler> m_appleEventHandlers;
    std::map<QString, MenuAction> m_menuActions;
    std::vector<DistributedNotificationCenter::ObserverId> m_notificationObservers;
    std::vector<UserDefaults::ObserverId> m_settingsObservers;
    QList<QStringList> m_pendingOpenArguments;
    QList<QStringList> m_pendingAppleEvents;
    std::function<int()> m_consentPanelRunner;
    std::function<int()> m_resetQuestionRunner;
    std::unique_ptr<WindowController> m_preferencesWindowController;
    OVTWLogWindowController* m_logWindowController = nullptr;
    std::unique_ptr<SoftwareUpdateAlerts> m_updateAlerts;
    // A check asked for before the update manager exists runs once it does.
    bool m_pendingUpdateCheck = false;
    bool m_didFinishLaunching = false;
    bool m_desktopEntryOfferEnabled = true;
};
