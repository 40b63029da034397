#include "app/AppDelegate.h"

#include "SourceRevision.h"

#include "BuildSettings.h"
#include "app/AgentLoginItems.h"
#include "app/AppDefaults.h"
#include "app/AppMainMenu.h"
#include "app/ClientProcessLogger.h"
#include "app/ScreenshotReception.h"
#include "app/events/AppleEventDispatcher.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "app/OVTWUserConsentPanelController.h"
#include "core/ActionPerformer.h"
#include "core/AppUserDefaults.h"
#include "core/LogLevelSetting.h"
#include "core/DropboxScreenshotSharing.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWCrashReportManager.h"
#include "core/OVTWUpdateManager.h"
#include "core/ScreenshotInfo.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/Workspace.h"
#include "platform/base/Log.h"
#include "platform/bus/BusName.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gui/ApplicationIcon.h"
#include "platform/gui/DesktopEntryInstallOffer.h"
#include "platform/gui/MainMenu.h"
#include "platform/gui/MenuActionRouter.h"
#include "platform/gui/SoftwareUpdateAlerts.h"
#include "platform/gui/WindowController.h"
#include "platform/gui/WindowStack.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSysInfo>
#include <atomic>
#include <mutex>

namespace {
std::atomic<AppDelegate*> g_sharedDelegate{nullptr};

QString eventKey(const QString& eventClass, const QString& eventID)
{
    return eventClass + eventID;
}
} // namespace

const QStringList& AppDelegate::observedKeys()
{
    using namespace DefaultsKey;
    static const QStringList keys = {startAtLogIn, showMenuIcon, QStringLiteral("checkForUpdates"), autoRename,
                                     autoRenameFormat, autoRenameCount, autoReformat, autoReformatExtension,
                                     autoMove, autoMoveFolder, openWith, openWithBundleIdentifier,
                                     showTallywickWindow};
    return keys;
}

void AppDelegate::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterDefaultPreferenceValues(UserDefaults::standardUserDefaults()); });
}

AppDelegate* AppDelegate::sharedDelegate()
{
    return g_sharedDelegate.load();
}

AppDelegate::AppDelegate(UserDefaults& defaults)
    : m_defaults(defaults)
{
    initialize();
    if (&defaults != &UserDefaults::standardUserDefaults())
        RegisterDefaultPreferenceValues(defaults);
    m_arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    g_sharedDelegate.store(this);
}

AppDelegate::~AppDelegate()
{
    removeNotificationObservers();
    if (m_updateManager && m_updateManager->softwareUpdater())
        m_updateManager->softwareUpdater()->setUserDriver(nullptr);
    if (MenuActionRouter::shared().applicationResponder() == this)
        MenuActionRouter::shared().setApplicationResponder(nullptr);
    if (UserNotificationCenter::defaultCenter().delegate() == this)
        UserNotificationCenter::defaultCenter().setDelegate(nullptr);
    ActionPerformer::registerAction(QStringLiteral("quitTallywickAgent:"), {});
    AppDelegate* self = this;
    g_sharedDelegate.compare_exchange_strong(self, nullptr);
}

// Start-up ------------------------------------------------------------------------------

void AppDelegate::applicationWillFinishLaunching()
{
    installAppleEventHandlers();
    setupLogging();
    AppMainMenu::build();
    installCommandMenus();
    MenuActionRouter::shared().setApplicationResponder(this);
    // Which window a reopen brings forward: followed from the first window on.
    WindowStack::shared();
    registerMenuAction(QStringLiteral("terminate:"), [](QAction*) {
        if (Application* app = Application::sharedApplication())
            app->terminate(true); // the user asked: a question at termination can be answered
    });
}

void AppDelegate::installAppleEventHandlers()
{
    setAppleEventHandler(QStringLiteral("aevt"), QStringLiteral("abou"), [this] { handleAboutEvent(); });
    setAppleEventHandler(QStringLiteral("aevt"), QStringLiteral("pref"), [this] { handlePreferencesEvent(); });
    setAppleEventHandler(QStringLiteral("OVTW"), QStringLiteral("Updt"), [this] { handleCheckForUpdatesEvent(); });
    // 'GURL'/'GURL' carries its URL: it arrives as an "ovtw:" argument of a launch, this one
    // (did-finish-launching) or a later one forwarded to us (handleOpenArguments).
}

void AppDelegate::applicationDidFinishLaunching()
{
    Application* app = Application::sharedApplication();
    OVLogInfo("Tallywick %@ has finished launching on %@", appVersionString(), osVersionString());
    m_crashReportManager = std::make_unique<OVTWCrashReportManager>();
    offerDesktopEntryInstall();
    prepareShareMenu();
    hideWelcomeWindow();

    if (!m_defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn))
        runUserConsentStep();
    else if (m_defaults.boolForKey(DefaultsKey::startAtLogIn))
        ensureAgentIsInLoginItems();
    // A termination during the panel has already run the shut-down.
    if (app && app->isTerminating())
        return;

    addNotificationObservers();
    // Peers take "owns the bus name" as "listens": only now may the agent post to us, and
    // only now does it accept our posts (the held log lines go first).
    if (app)
        app->claimBusName();
    ClientProcessLogger::sharedInstance()->release();

    processCommandLineArguments();
    handleLaunchURL(m_arguments);
    if (isPlainLaunch(m_arguments))
        reopen();
    m_didFinishLaunching = true;
    const QList<QStringList> pending = std::exchange(m_pendingOpenArguments, {});
    for (const QStringList& arguments : pending)
        handleOpenArguments(arguments);
    for (const QStringList& event : std::exchange(m_pendingAppleEvents, {}))
        handleAppleEvent(event.value(0), event.value(1));

    launchTallywickAgent();
    setupSoftwareUpdate();
    UserNotificationCenter::defaultCenter().setDelegate(this);
    DispatchQueue::globalBackground().async([] {
        if (AppDelegate* d = AppDelegate::sharedDelegate())
            d->checkDropbox();
    });
}

void AppDelegate::runUserConsentStep()
{
    const int answer = m_consentPanelRunner ? m_consentPanelRunner()
                                            : OVTWUserConsentPanelController::runModalUserConsentPanel(m_defaults);
    // Only an answer counts: a panel that could not be shown, or a run ended by a
    // termination, leaves everything as it was and the question for the next time.
    if (answer != 1)
        return;
    if (m_defaults.boolForKey(DefaultsKey::startAtLogIn))
        addAgentToLoginItems();
    else
        removeAgentFromLoginItems();
    m_defaults.setBool(true, DefaultsKey::hasAskedToStartAtLogIn);
    // The agent, launched in the same turn, reads the answer ("allowAgentToRunInBackground").
    m_defaults.synchronize();
}

void AppDelegate::applicationWillTerminate()
{
    Application* app = Application::sharedApplication();
    // Nobody may be there to answer a signal, the bus Terminate or the agent's Quit: the
    // question then waits for the next launch instead of holding the shut-down.
    const bool canAsk = app && app->terminationCanAskUser();
    if (canAsk && !m_defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn))
        runUserConsentStep();
    if (!m_defaults.boolForKey(DefaultsKey::allowAgentToRunInBackground))
        quitTallywickAgent();
    removeNotificationObservers();
    m_defaults.setBool(false, DefaultsKey::firstRunVers2);
    m_defaults.synchronize();
}

// Logging -------------------------------------------------------------------------------

void AppDelegate::setupLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { Log::addLogger(ClientProcessLogger::sharedInstance()); });
    ApplyLogLevelFromSettings();
}

// Observers -----------------------------------------------------------------------------

void AppDelegate::addNotificationObservers()
{
    if (!m_notificationObservers.empty() || !m_settingsObservers.empty())
        return;
    QPointer<AppDelegate> self(this);
    // From the agent, and from this program itself (a launch with a screenshot's arguments).
    m_notificationObservers.push_back(DistributedNotificationCenter::defaultCenter().addObserver(
        TallywickScreenshotMatchedNotification, TallywickAgentBundleIdentifier,
        [self](const QString&, const QVariantMap& info) {
            if (self)
                self->screenshotTaken(info);
        },
        true));
    for (const QString& key : observedKeys())
        m_settingsObservers.push_back(m_defaults.addObserver(key, [self](const QString& k, const QVariant&, const QVariant&) {
            if (self)
                self->observeValueForKeyPath(k);
        }));
}

void AppDelegate::removeNotificationObservers()
{
    for (auto id : m_notificationObservers)
        DistributedNotificationCenter::defaultCenter().removeObserver(id);
    m_notificationObservers.clear();
    for (auto id : m_settingsObservers)
        m_defaults.removeObserver(id);
    m_settingsObservers.clear();
}

void AppDelegate::post(const QString& name)
{
    DistributedNotificationCenter::defaultCenter().postNotificationName(name);
}

void AppDelegate::observeValueForKeyPath(const QString& keyPath)
{
    if (keyPath == DefaultsKey::startAtLogIn) {
        if (m_defaults.boolForKey(DefaultsKey::startAtLogIn))
            addAgentToLoginItems();
        else
            removeAgentFromLoginItems();
        return;
    }
    if (!observedKeys().contains(keyPath))
        return;
    if (keyPath == DefaultsKey::showMenuIcon)
        post(m_defaults.boolForKey(DefaultsKey::showMenuIcon) ? TallywickShowStatusMenuNotification
                                                              : TallywickHideStatusMenuNotification);
    // On disk before the agent is told, so its synchronize sees the change.
    m_defaults.synchronize();
    post(TallywickDefaultsChangedNotification);
}

// Menu ----------------------------------------------------------------------------------

void AppDelegate::registerMenuAction(const QString& action, std::function<void(QAction*)> perform,
                                     std::function<bool(QAction*)> validate)
{
    if (!perform)
        m_menuActions.erase(action);
    else
        m_menuActions[action] = {std::move(perform), std::move(validate)};
}

bool AppDelegate::performAction(const QString& action, QAction* sender)
{
    const auto it = m_menuActions.find(action);
    if (it == m_menuActions.end())
        return false;
    const auto perform = it->second.perform; // the action may replace its own entry
    perform(sender);
    return true;
}

std::optional<bool> AppDelegate::validateMenuItem(QAction* item)
{
    const auto it = m_menuActions.find(MainMenu::actionName(item));
    if (it == m_menuActions.end())
        return std::nullopt;
    return it->second.validate ? it->second.validate(item) : true;
}

void AppDelegate::hideWelcomeWindow()
{
    const QList<QMenu*> menus = MainMenu::shared().menus();
    for (auto m = menus.crbegin(); m != menus.crend(); ++m) {
        for (QAction* item : (*m)->actions()) {
            if (MainMenu::actionName(item) == QLatin1String("welcomeToTallywickAction:")) {
                item->setVisible(false);
                item->setEnabled(false);
                return;
            }
        }
    }
}

// Apple events and launches -------------------------------------------------------------

void AppDelegate::setAppleEventHandler(const QString& eventClass, const QString& eventID, AppleEventHandler handler)
{
    m_appleEventHandlers[eventKey(eventClass, eventID)] = std::move(handler);
}

void AppDelegate::handleAppleEvent(const QString& eventClass, const QString& eventID)
{
    // Forwarded by a second launch during start-up: it waits like forwarded arguments.
    if (!m_didFinishLaunching) {
        m_pendingAppleEvents << QStringList{eventClass, eventID};
        return;
    }
    const auto it = m_appleEventHandlers.find(eventKey(eventClass, eventID));
    if (it == m_appleEventHandlers.end() || !it->second) {
        OVLogDebug("Ignoring Apple event '%@'/'%@'.", eventClass, eventID);
        return;
    }
    it->second();
}


void AppDelegate::openArguments(const QStringList& arguments)
{
    // A second launch during start-up waits until the observers and windows can take it.
    if (!m_didFinishLaunching) {
        m_pendingOpenArguments << arguments;
        return;
    }
    handleOpenArguments(arguments);
}

ScreenshotReception& AppDelegate::screenshotReception()
{
    if (!m_screenshotReception) {
        m_screenshotReception = std::make_unique<ScreenshotReception>();
        // A window that closes because another process took its file says so.
        OVTWTallywickWindowController::setDismissalNotifier([](const QString& title, const QString& text) {
            UserNotificationCenter::defaultCenter().deliverNotification({title, QString(), text});
        });
    }
    return *m_screenshotReception;
}

void AppDelegate::handleOpenArguments(const QStringList& arguments)
{
    // A second launch forwards a screenshot's launch arguments, an "ovtw:" URL, or nothing.
    if (isPlainLaunch(arguments)) {
        reopen();
        return;
    }
    handleLaunchURL(arguments);
    screenshotReception().processForwardedArguments(arguments);
}

bool AppDelegate::isPlainLaunch(const QStringList& arguments)
{
    // A screenshot counts by its path alone: a launch that names one is no plain launch, also
    // when the screenshot turns out not to be shown.
    const QVariantMap pairs = UserDefaults::parseArguments(arguments);
    return AppleEventDispatcher::urlFromLaunchArguments(arguments).isEmpty() && !pairs.contains(ScreenshotKey::filePath)
        && !pairs.contains(Application::launchAppleEventArgument().mid(1));
}

void AppDelegate::reopen()
{
    if (QWidget* window = WindowStack::shared().frontmostWindow())
        WindowStack::bringForward(window);
    else
        preferences();
}

void AppDelegate::screenshotTaken(const QVariantMap& userInfo)
{
    screenshotReception().screenshotTaken(userInfo);
}

void AppDelegate::processCommandLineArguments()
{
    screenshotReception().processCommandLineArguments(m_defaults);
}

// Update manager and Dropbox ------------------------------------------------------------

void AppDelegate::setupSoftwareUpdate()
{
    if (m_updateManager)
        return;
    m_updateManager = std::make_unique<OVTWUpdateManager>(true, QUrl::fromLocalFile(Bundle::mainBundle().bundlePath()));
    if (m_updateManager->softwareUpdater()) {
        m_updateAlerts = std::make_unique<SoftwareUpdateAlerts>();
        m_updateManager->softwareUpdater()->setUserDriver(m_updateAlerts.get());
    }
    if (std::exchange(m_pendingUpdateCheck, false))
        checkForUpdates();
    QPointer<AppDelegate> self(this);
    ActionPerformer::registerAction(QStringLiteral("quitTallywickAgent:"), [self](QObject*) {
        if (self)
            self->quitTallywickAgent();
    });
}

void AppDelegate::checkDropbox()
{
    if (!IsDropboxScreenshotSharingPossible())
        return;
    OVLogWarn("%@", QStringLiteral("The Dropbox feature \"Share screenshots using Dropbox\" is incompatible with Tallywick and "
                                   "might be turned on.\n\nPlease check the preferences in the Dropbox app and make sure it "
                                   "is turned off.\n"));
}

void AppDelegate::offerDesktopEntryInstall()
{
    if (!m_desktopEntryOfferEnabled)
        return;
    DesktopEntryInstallOffer offer({TallywickBundleIdentifier, QStringLiteral("Tallywick"), Bundle::mainBundle().executablePath(),
                                    {QStringLiteral("ovtw")}, ApplicationIcon::iconPath(Bundle::mainBundle())},
                                   m_defaults, QString::fromLatin1(DesktopEntryInstallDontAskKey));
    offer.offerOnce();
}

// The agent -----------------------------------------------------------------------------

QUrl AppDelegate::tallywickAgentApplicationURL() const
{
    const QString executable = Bundle::mainBundle().executablePath();
    if (executable.isEmpty())
        return {};
    // Beside the executable's folder: Contents/MacOS/../Helpers (not standardized).
    return QUrl::fromLocalFile(QFileInfo(executable).absolutePath() + QStringLiteral("/../Helpers/TallywickAgent.app"));
}

void AppDelegate::launchTallywickAgent()
{
    const QUrl url = tallywickAgentApplicationURL();
    if (url.isEmpty()) {
        OVLogError("Could not determine file URL to Agent");
        return;
    }
    Error error;
    if (ApplicationLauncher::openApplicationAtURL(url, &error))
        OVLogInfo("Agent launch succeeded: %@", QDir::cleanPath(url.toLocalFile()));
    else
        OVLogError("Agent launch failed: %@", error.localizedDescription());
}

void AppDelegate::quitTallywickAgent()
{
    for (const RunningApplication& agent : Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(TallywickAgentBundleIdentifier)) {
        // Our log lines reach the shared log through the agent itself. The line goes out before
        // the request (the bus keeps one sender's messages in order), so the agent writes it
        // before it ends; a request that can be sent is one the agent gets.
        const bool reachable = BusName::isOwned(TallywickAgentBundleIdentifier);
        if (reachable) {
            OVLogInfo("Agent app has been terminated");
            Log::flush();
        }
        if (!reachable || !ApplicationLauncher::terminateRunningApplication(TallywickAgentBundleIdentifier))
            OVLogError("Agent app termination failure: %@", QDir::cleanPath(agent.executablePath + QStringLiteral("/../../..")));
    }
}

AgentLoginItems& AppDelegate::loginItems()
{
    if (!m_loginItems)
        m_loginItems = std::make_unique<AgentLoginItems>(
            LoginItems(), tallywickAgentApplicationURL(),
            Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString());
    return *m_loginItems;
}

void AppDelegate::addAgentToLoginItems() { loginItems().addAgentToLoginItems(); }
void AppDelegate::ensureAgentIsInLoginItems() { loginItems().ensureAgentIsInLoginItems(); }
void AppDelegate::removeAgentFromLoginItems() { loginItems().removeAgentFromLoginItems(); }

// Texts ---------------------------------------------------------------------------------

QString AppDelegate::appVersionString()
{
    return ovFormat("%s (%s)", TALLYWICK_VERSION, TALLYWICK_REVISION);
}

QString AppDelegate::osVersionString()
{
    return ovFormat("%@ (Kernel %@)", QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}
