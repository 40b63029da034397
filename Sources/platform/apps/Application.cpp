/*
 * Runs a program's life cycle on the Qt event loop and keeps the program single-instance through a
 * session-bus name. run exports the bus object and claims a name. When the name is already owned,
 * run forwards this launch's arguments to the owner and returns without starting the loop. Signals
 * reach the loop through a pipe, into which the signal handler writes one byte. terminate is the
 * single path that tells the delegate and flushes the log, and the Application constructed last is
 * the shared one.
 */
#include "platform/apps/Application.h"

#include "platform/apps/ApplicationAdaptor.h"

#include "platform/bus/BusName.h"
#include "platform/base/Log.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

Application* g_shared = nullptr;
int g_signalPipe[2] = {-1, -1};

// Only write is called here, since a signal handler may do little else; the byte wakes the pipe's
// notifier, and when the non-blocking pipe is full the byte is dropped.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

bool isFourCharCode(const QString& s)
{
    // Accepts four printable ASCII characters, 0x20 to 0x7e, such as "aevt".
    if (s.size() != 4)
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

} // namespace

Application::Application(const QString& bundleIdentifier, ApplicationDelegate* delegate)
    : m_bundleIdentifier(bundleIdentifier), m_delegate(delegate)
{
    g_shared = this;
}

Application::~Application()
{
    if (g_shared == this)
        g_shared = nullptr;
}

Application* Application::sharedApplication()
{
    return g_shared;
}

bool Application::forwardToRunningInstance(const QString& busName)
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, TallywickApplicationPath,
                                                       TallywickApplicationInterface, QStringLiteral("OpenArguments"));
    call << QCoreApplication::arguments();
    // Blocks for up to 5000 ms; only a real reply counts as forwarded, while an error or a timeout
    // does not.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

int Application::run()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The object is in place before the name is claimed, so a second launch that finds
        // the name owned can always reach it.
        new ApplicationAdaptor(this);
        bus.registerObject(TallywickApplicationPath, this, QDBusConnection::ExportAdaptors);
        // With a late claim, only "<identifier>.Instance" is taken here, and owning that name does
        // not count as owning the bus name.
        const QString name = m_claimsBusNameAtLaunch ? m_bundleIdentifier : instanceBusName(m_bundleIdentifier);
        if (BusName::registerName(name)) {
            m_ownsBusName = m_claimsBusNameAtLaunch;
        } else {
            // Another process holds the name, so the object is withdrawn. The launch then ends
            // with 0 when forwarded and 1 when the owner does not answer, and neither the signal
            // handlers nor the delegate are set up.
            bus.unregisterObject(TallywickApplicationPath);
            if (forwardToRunningInstance(name)) {
                OVLogInfo("%@ is already running; passed this launch on to it.", m_bundleIdentifier);
                Log::flush();
                return 0;
            }
            OVLogError("Another process owns %@ but does not answer; quitting.", m_bundleIdentifier);
            Log::flush();
            return 1;
        }
    } else {
        OVLogWarn("No session bus: %@ runs without its peer connection.", m_bundleIdentifier);
    }
    installSignalHandlers();

    if (m_delegate)
        m_delegate->applicationWillFinishLaunching();
    // The delegate may call terminate while launching; an exit requested before exec does not stop
    // the later exec, so run returns here instead of entering the loop.
    if (m_terminating)
        return m_exitCode;

    // A zero timer fires once exec has started, so did-finish-launching and the launch event both
    // run inside the loop. The argument "aevtabou" after the flag splits into class "aevt" and id
    // "abou"; any other length is ignored.
    QTimer::singleShot(0, this, [this] {
        if (m_terminating)
            return;
        if (m_delegate)
            m_delegate->applicationDidFinishLaunching();
        const QStringList args = QCoreApplication::arguments();
        const int i = args.indexOf(launchAppleEventArgument());
        if (i >= 0 && i + 1 < args.size() && args[i + 1].size() == 8)
            dispatchAppleEvent(args[i + 1].left(4), args[i + 1].mid(4));
    });
    const int code = QCoreApplication::exec();
    // After terminate, the stored exit code takes precedence over the loop's.
    return m_terminating ? m_exitCode : code;
}

bool Application::claimBusName()
{
    // The name is registered only until one attempt succeeds; later calls just report ownership.
    if (!m_ownsBusName)
        m_ownsBusName = BusName::registerName(m_bundleIdentifier);
    if (!m_ownsBusName)
        OVLogError("Could not claim the bus name %@.", m_bundleIdentifier);
    return m_ownsBusName;
}

void Application::terminate(bool userCanAnswer)
{
    // A second request during shut-down only repeats the loop's exit.
    if (!m_terminating) {
        m_terminating = true;
        m_terminationCanAskUser = userCanAnswer;
        if (m_delegate)
            m_delegate->applicationWillTerminate();
        Log::flush();
    }
    QCoreApplication::exit(m_exitCode);
}

void Application::dispatchAppleEvent(const QString& eventClass, const QString& eventID)
{
    if (!isFourCharCode(eventClass) || !isFourCharCode(eventID)) {
        OVLogDebug("Ignoring a malformed Apple event '%@'/'%@'.", eventClass, eventID);
        return;
    }
    // The quit event is handled here and never reaches the delegate; it terminates with
    // userCanAnswer false.
    if (eventClass == QLatin1String("aevt") && eventID == QLatin1String("quit")) {
        terminate();
        return;
    }
    if (m_delegate)
        m_delegate->handleAppleEvent(eventClass, eventID);
}

void Application::dispatchOpenArguments(const QStringList& arguments)
{
    // A forwarded launch that carries a launch event delivers that event instead of its arguments.
    const int i = arguments.indexOf(launchAppleEventArgument());
    if (i >= 0 && i + 1 < arguments.size() && arguments[i + 1].size() == 8) {
        dispatchAppleEvent(arguments[i + 1].left(4), arguments[i + 1].mid(4));
        return;
    }
    if (m_delegate)
        m_delegate->openArguments(arguments);
}

void Application::installSignalHandlers()
{
    // One pipe per process, made on first use. If it can't be made, no handlers are installed and
    // the signals keep their default action. Non-blocking mode means neither the handler's write
    // nor the drain loop ever waits, and close-on-exec keeps the pipe out of started programs.
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
    }
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &Application::handleSignalPipe);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls that a signal interrupted.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A hang-up (a terminal closed, a session ended) quits as SIGTERM does. One ignored from
    // the start stays ignored: started with nohup, the program is meant to outlive it.
    struct sigaction inherited {};
    if (sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &sa, nullptr);
}

void Application::handleSignalPipe()
{
    char buf[16];
    // Drains every queued byte, so signals that arrive together lead to one terminate; once the
    // pipe is empty, read fails instead of blocking.
    while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    terminate();
}

