/*
 * Drives the agent's lifecycle. Construction registers defaults once and publishes the instance
 * through an atomic pointer. Launch sets up logging, quits unless running in the background is
 * allowed or the main application owns its bus name, installs the delegate as the Processor's
 * hand-off and builds the folder watcher. Finishing launch queues the watcher's start, an hourly
 * permission check and the notification observers. Screenshots the Processor matches return
 * through postScreenshotInfo, which posts a distributed notification when the main application is
 * running and otherwise launches it. Termination stops the watcher before rendering is cancelled,
 * and destruction undoes the hand-off, the observers and the shared pointer.
 */
#include "agent/AgentAppDelegate.h"

#include "BuildSettings.h"
#include "SourceRevision.h"
#include "agent/AgentLogFileManager.h"
#include "agent/OVTWVnodeFolderWatcher.h"
#include "agent/ServerProcessLogger.h"
#include "core/ActionPerformer.h"
#include "core/OVTWCrashReportManager.h"
#include "core/OVTWUpdateManager.h"
#include "core/AppUserDefaults.h"
#include "core/LogLevelSetting.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWWatcher.h"
#include "core/PlatformConfiguration.h"
#include "core/Processor.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/Bundle.h"
#include "platform/bus/BusName.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/images/PdfPageRenderer.h"
#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "platform/system/SystemVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <mutex>

namespace {
// Set by the constructor and cleared by the destructor only while it still names that same
// instance, so destroying an older delegate leaves a newer one registered.
std::atomic<AgentAppDelegate*> g_sharedDelegate{nullptr};
}

void AgentAppDelegate::initialize()
{
    // The once_flag configures the platform and registers defaults at most once per process,
    // however many delegates are constructed.
    static std::once_flag once;
    std::call_once(once, [] {
        ConfigurePlatformForTallywick();
        RegisterAgentDefaultPreferenceValues();
    });
}

AgentAppDelegate* AgentAppDelegate::sharedDelegate()
{
    return g_sharedDelegate.load();
}

AgentAppDelegate::AgentAppDelegate()
{
    initialize();
    // Without a QCoreApplication instance the argument list starts empty instead of asking for
    // arguments; setArguments can replace it afterwards.
    m_arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    g_sharedDelegate.store(this);
}

AgentAppDelegate::~AgentAppDelegate()
{
    // The watcher's queue runs the pipeline, which reaches this delegate (the hand-off, its
    // arguments and bundle): the watcher stops and drains while everything is still here.
    // A stop that already failed at termination is not repeated, so it is logged once.
    if (m_monitoring && !m_stopFailed)
        stopMonitoringForScreenshots();
    // Released only after the stop above has run, so its queue is no longer handing work to this
    // object.
    m_vnodeWatcher.reset();
    if (m_permissionTimer) {
        m_permissionTimer->stop();
        delete m_permissionTimer;
    }
    // Each id came from addObserver in addNotificationObservers; removing them ends deliveries,
    // and the QPointer in each callback already skips a destroyed delegate.
    for (quint64 id : m_observers)
        DistributedNotificationCenter::defaultCenter().removeObserver(id);
    // The shared Processor keeps its hand-off pointer beyond this object; clearing it keeps later
    // matches from reaching a destroyed delegate.
    Processor::sharedProcessor().setHandOff(nullptr);
    AgentAppDelegate* self = this;
    // compare_exchange_strong swaps in null only if the pointer still equals this; a delegate
    // constructed since stays registered.
    g_sharedDelegate.compare_exchange_strong(self, nullptr);
}

void AgentAppDelegate::applicationWillFinishLaunching()
{
    // Logging is set up first so that the permission check below can record why it terminates.
    setupLogging();
    terminateIfNotAllowedToRunInBackground();
    // The check above may just have asked to terminate; then no status item, hand-off or watcher
    // is created, so nothing needs tearing down.
    if (Application* app = Application::sharedApplication(); app && app->isTerminating())
        return;
    makeStatusItem();
    // The delegate becomes the hand-off before automatic processing is enabled, so the first match
    // already has a receiver.
    Processor::sharedProcessor().setHandOff(this);
    Processor::sharedProcessor().setAutomaticProcessingEnabled(true);
    // An injected factory replaces the real vnode watcher; either way the watcher is only built
    // here and started later from the main queue.
    m_vnodeWatcher = m_watcherFactory ? m_watcherFactory()
                                      : std::make_unique<OVTWVnodeFolderWatcher>(Processor::sharedProcessor());
}

void AgentAppDelegate::applicationDidFinishLaunching()
{
    OVLogInfo("Tallywick Agent %@ has finished launching on %@", appVersionString(), osVersionString());
    m_crashReportManager = std::make_unique<OVTWCrashReportManager>();
    addNotificationObservers();
    setupSoftwareUpdate();
    // The start is queued on the main queue instead of run inline, so launch finishes first; the
    // QPointer skips it if the delegate is already gone.
    DispatchQueue::main().async([self = QPointer<AgentAppDelegate>(this)] {
        if (self)
            self->startMonitoringForScreenshots();
    });
    // Parented to this object; the QPointer member turns null if Qt deletes the timer first, which
    // the destructor's check relies on.
    m_permissionTimer = new QTimer(this);
    // 3600 * 1000 ms, so the background permission is rechecked once an hour while the agent runs.
    m_permissionTimer->setInterval(3600 * 1000);
    // The tolerance of 540 s: a very coarse timer may fire late by that much at most.
    m_permissionTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_permissionTimer, &QTimer::timeout, this, &AgentAppDelegate::permissionToContinueRunningCheck);
    m_permissionTimer->start();
    // Shown with the item's own state ("on") until the queued start has told the real one.
    if (AppUserDefaults::sharedTallywickDefaults().boolForKey(DefaultsKey::showMenuIcon)) {
        // makeStatusItem only builds a menu when none exists and a factory is installed, so this
        // call reuses any menu made during willFinishLaunching.
        makeStatusItem();
        if (m_statusMenu)
            m_statusMenu->show();
    }
    // The query for duplicate installs runs 0.1 s later on the main queue.
    checkForMultipleAppsAfterDelay(0.1);
}

void AgentAppDelegate::applicationWillTerminate()
{
    // The watcher stops first, so that nothing is handed on once the agent says it is
    // terminating; what it has not come to stays where it is.
    stopMonitoringForScreenshots();
    OVLogInfo("Tallywick Agent is terminating");
    // A page being drawn for a conversion must not hold the agent: that conversion fails and
    // keeps its file. Nor must another program's settings lock: a screenshot waiting for it
    // is left as it is. Both before the watcher drains its queue.
    PdfPageRenderer::cancelAll();
    Preferences::announceQuit();
}

void AgentAppDelegate::handleAppleEvent(const QString& eventClass, const QString& eventID)
{
    // Every event is only logged at debug level; none changes state.
    OVLogDebug("Ignoring Apple event '%@'/'%@'.", eventClass, eventID);
}

void AgentAppDelegate::setupLogging()
{
    static std::once_flag once;
    // Only the first call adds the file logger and starts the relay; every call reapplies the log
    // level from settings.
    std::call_once(once, [] {
        Log::addLogger(AgentLogFileManager::makeAgentFileLogger());
        ServerProcessLogger::sharedInstance(); // starts the relay of the main application's lines
    });
    ApplyLogLevelFromSettings();
}

void AgentAppDelegate::addNotificationObservers()
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    QPointer<AgentAppDelegate> self(this);
    // Each callback holds only a QPointer, so a notification arriving after destruction does
    // nothing; the returned ids are kept for removal.
    m_observers.push_back(center.addObserver(TallywickShowStatusMenuNotification, TallywickBundleIdentifier,
                                             [self](const QString&, const QVariantMap&) { if (self) self->showStatusMenu(); }));
    m_observers.push_back(center.addObserver(TallywickHideStatusMenuNotification, TallywickBundleIdentifier,
                                             [self](const QString&, const QVariantMap&) { if (self) self->hideStatusMenu(); }));
    m_observers.push_back(center.addObserver(TallywickDefaultsChangedNotification, TallywickBundleIdentifier,
                                             [self](const QString&, const QVariantMap&) { if (self) self->defaultsChanged(); }));
}

void AgentAppDelegate::makeStatusItem()
{
    // Without an installed factory no menu ever exists, which is why every caller checks
    // m_statusMenu for null.
    if (!m_statusMenu && m_statusMenuFactory)
        m_statusMenu = m_statusMenuFactory(this);
}

void AgentAppDelegate::showStatusMenu()
{
    makeStatusItem();
    if (m_statusMenu)
        m_statusMenu->show();
    // A menu that was just made learns the real monitoring state here.
    updateStatusItemForMonitoring();
}

void AgentAppDelegate::hideStatusMenu()
{
    if (m_statusMenu)
        m_statusMenu->hide();
}

void AgentAppDelegate::defaultsChanged()
{
    // Rereads the defaults the main application wrote before anything consults them.
    AppUserDefaults::sharedTallywickDefaults().synchronize();
    // Automatic update checks may have been switched in the main application.
    if (m_updateManager && m_updateManager->softwareUpdater())
        m_updateManager->softwareUpdater()->resetUpdateCycle();
}

bool AgentAppDelegate::startMonitoringForScreenshots()
{
    Error error;
    // With no watcher (launch stopped early) this short-circuits: started stays false and error
    // stays empty.
    const bool started = m_vnodeWatcher && m_vnodeWatcher->startWatching(&error);
    if (!started)
        OVLogError("Could not start monitoring: %@", error);
    m_monitoring = started;
    // Success clears m_stopFailed, so the destructor will again try to stop a running watcher.
    if (started)
        m_stopFailed = false;
    updateStatusItemForMonitoring();
    return started;
}

void AgentAppDelegate::stopMonitoringForScreenshots()
{
    Error error;
    const bool stopped = m_vnodeWatcher && m_vnodeWatcher->stopWatching(&error);
    // error can be null when there was no watcher to ask, so an empty text is logged then.
    if (!stopped)
        OVLogError("Could not stop monitoring: %@", error.isNull() ? QString() : error.description());
    // A failed stop counts as still monitoring and sets m_stopFailed, which keeps the destructor
    // from retrying and logging the same failure a second time.
    m_monitoring = !stopped;
    m_stopFailed = !stopped;
    updateStatusItemForMonitoring();
}

void AgentAppDelegate::updateStatusItemForMonitoring()
{
    if (m_statusMenu)
        m_statusMenu->updateForMonitoring(m_monitoring);
}

void AgentAppDelegate::terminateIfNotAllowedToRunInBackground()
{
    // Either the stored permission or a running main application, one that owns its bus name, lets
    // the agent stay; this runs at launch and hourly.
    if (AppUserDefaults::sharedTallywickDefaults().boolForKey(DefaultsKey::allowAgentToRunInBackground))
        return;
    if (BusName::isOwned(TallywickBundleIdentifier))
        return;
    OVLogInfo("Tallywick Agent has not been authorized to run in the background.  Terminating now.");
    if (Application* app = Application::sharedApplication())
        app->terminate();
}

void AgentAppDelegate::permissionToContinueRunningCheck()
{
    terminateIfNotAllowedToRunInBackground();
}

void AgentAppDelegate::checkForMultipleApps()
{
    // Asks which applications handle the ovtw about URL; zero or one handler means nothing is
    // logged.
    const QStringList apps = ApplicationLauncher::applicationURLsForURL(QUrl(ovFormat("%@:%@", QStringLiteral("ovtw"), QStringLiteral("//about"))));
    if (apps.size() <= 1)
        return;
    QString text = QStringLiteral("App installed in multiple locations:");
    // One indented line per path, so two installs give a header and two lines in a single warning.
    for (const QString& path : apps)
        text += ovFormat("\n  %@", path);
    OVLogWarn("%@", text);
}

void AgentAppDelegate::checkForMultipleAppsAfterDelay(double seconds)
{
    DispatchQueue::main().afterSeconds(seconds, [self = QPointer<AgentAppDelegate>(this)] {
        if (self)
            self->checkForMultipleApps();
    });
}

void AgentAppDelegate::setupSoftwareUpdate()
{
    // Only the first call creates the manager and registers the action, so the action is never
    // registered twice.
    if (m_updateManager)
        return;
    m_updateManager = std::make_unique<OVTWUpdateManager>(false, tallywickApplicationURL());
    QPointer<AgentAppDelegate> self(this);
    // The lambda captures a QPointer, so the action does nothing once the delegate is gone.
    ActionPerformer::registerAction(QStringLiteral("checkForUpdatesAction:"), [self](QObject*) {
        if (self)
            self->checkForUpdatesAction();
    });
}

QString AgentAppDelegate::appVersionString()
{
    return ovFormat("%s (%s)", TALLYWICK_VERSION, TALLYWICK_REVISION);
}

QString AgentAppDelegate::osVersionString()
{
    return SystemVersion::operatingSystemVersionString();
}

// Hand-off ------------------------------------------------------------------------------

void AgentAppDelegate::postScreenshotInfo(const ScreenshotInfoPtr& info)
{
    // A null info is dropped without posting or launching.
    if (!info)
        return;
    // A post is tried only while the main application owns its bus name; otherwise, or if the post
    // fails, it is launched with the screenshot's launch arguments.
    if (BusName::isOwned(TallywickBundleIdentifier)) {
        if (DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickScreenshotMatchedNotification,
                                                                                info->notificationDictionary()))
            return;
        // A launch reaches the running application too: the new copy passes its arguments on.
        OVLogWarn("Could not post %@ for '%@'; launching the Tallywick app with it instead.",
                  TallywickScreenshotMatchedNotification, info->fileURL().toLocalFile());
    }
    Error error;
    if (!ApplicationLauncher::launchApplicationAtURL(tallywickApplicationURL(), info->launchArguments(), &error))
        OVLogError("Launch failed: %@", error.localizedDescription());
}

QString AgentAppDelegate::agentBundlePath() const
{
    // The default empty override falls back to the main bundle's path.
    return m_agentBundlePath.isEmpty() ? Bundle::mainBundle().bundlePath() : m_agentBundlePath;
}

std::optional<QUrl> AgentAppDelegate::appBundleURLFromArguments() const
{
    // The value is the argument after the -OVTWAppBundlePath flag; a flag at the end of the list
    // has no value and yields nothing.
    const int i = m_arguments.indexOf(QStringLiteral("-OVTWAppBundlePath"));
    if (i < 0 || i + 1 >= m_arguments.size())
        return std::nullopt;
    const QUrl base = QUrl::fromLocalFile(agentBundlePath() + QLatin1Char('/'));
    const QString given = m_arguments[i + 1];
    // An absolute path is used as given; a relative one resolves against the agent bundle's
    // folder, e.g. "../App.app" against "/X/Agent.app/" gives "/X/App.app".
    const QUrl url = given.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(given)
                                                        : base.resolved(QUrl(given));
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const auto bundle = Bundle::bundleWithPath(url.toLocalFile());
    // Accepted only when the path opens as a bundle whose identifier is the main application's;
    // otherwise the caller falls back to the relative location.
    if (!bundle || bundle->bundleIdentifier() != TallywickBundleIdentifier)
        return std::nullopt;
    return QUrl::fromLocalFile(bundle->bundlePath());
}

QUrl AgentAppDelegate::tallywickApplicationURL() const
{
    if (const auto fromArguments = appBundleURLFromArguments())
        return *fromArguments;
    // With no valid argument, cleanPath drops three components from the agent's path, e.g.
    // "/A/B/C/Agent.app" becomes "/A".
    return QUrl::fromLocalFile(QDir::cleanPath(agentBundlePath() + QStringLiteral("/../../..")));
}

void AgentAppDelegate::launchTallywickApplicationWithAppleEvent(const QString& eventClass, const QString& eventID)
{
    Error error;
    // A failure is only logged; callers get no result.
    if (!ApplicationLauncher::launchApplicationAtURLWithAppleEvent(tallywickApplicationURL(), eventClass, eventID, &error))
        OVLogError("Launch (%@/%@) failed: %@", NSFileTypeForHFSTypeCode(eventClass), NSFileTypeForHFSTypeCode(eventID),
                   error.localizedDescription());
}

void AgentAppDelegate::aboutAction()
{
    // The three menu actions differ only in the class and ID codes they pass to the launch.
    launchTallywickApplicationWithAppleEvent(QStringLiteral("aevt"), QStringLiteral("abou"));
}

void AgentAppDelegate::preferencesAction()
{
    launchTallywickApplicationWithAppleEvent(QStringLiteral("aevt"), QStringLiteral("pref"));
}

void AgentAppDelegate::checkForUpdatesAction()
{
    launchTallywickApplicationWithAppleEvent(QStringLiteral("OVTW"), QStringLiteral("Updt"));
}
