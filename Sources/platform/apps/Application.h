#pragma once

#include "platform/base/Error.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;

// What a program's application delegate is told of its life.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    // An Apple event by its four-character class and id (e.g. "aevt", "abou").
    virtual void handleAppleEvent(const QString& /*eventClass*/, const QString& /*eventID*/) {}
    // What a second launch of the program was started with (its arguments, program first).
    virtual void openArguments(const QStringList& /*arguments*/) {}
};

// The application object (NSApplication's role). It owns the program's bundle identifier
// as its bus name (single instance: a second launch forwards its arguments to the first
// and exits), exports /com/obrenvale/Tallywick/Application, turns SIGTERM, SIGINT and
// SIGHUP into a normal terminate, and delivers a launch Apple event ("-OVLaunchAppleEvent" "aevtabou")
// after did-finish-launching.
class Application : public QObject {
    Q_OBJECT
public:
    Application(const QString& bundleIdentifier, ApplicationDelegate* delegate);
    ~Application() override;

    static Application* sharedApplication();
    ApplicationDelegate* delegate() const { return m_delegate; }
    const QString& bundleIdentifier() const { return m_bundleIdentifier; }

    // Claims the bus name, exports the object and runs the life cycle on the Qt event loop.
    // Returns the exit code; a second instance returns 0 after forwarding its arguments.
    int run();
    // Ends the program through the normal path: will-terminate, log flush, loop exit.
    // `userCanAnswer` tells the delegate whether somebody is there to answer a question
    // (the user's Quit command), unlike a signal, the bus Terminate or a peer's request.
    void terminate(bool userCanAnswer = false);
    bool isTerminating() const { return m_terminating; }
    bool terminationCanAskUser() const { return m_terminationCanAskUser; }

    // A program whose peers take "owns the bus name" as "ready for notifications" claims it
    // late: run() then only claims "<identifier>.Instance" (single instance, forwarding) and
    // the delegate calls claimBusName() once it listens. Call before run().
    void setClaimsBusNameAtLaunch(bool claims) { m_claimsBusNameAtLaunch = claims; }
    // Claims the bundle identifier; true when this process owns it afterwards.
    bool claimBusName();
    bool ownsBusName() const { return m_ownsBusName; }
    static QString instanceBusName(const QString& bundleIdentifier) { return bundleIdentifier + QStringLiteral(".Instance"); }

    // Launch argument naming an Apple event for a program that was not running.
    static QString launchAppleEventArgument() { return QStringLiteral("-OVLaunchAppleEvent"); }

    // Methods of the bus object (also used by tests).
    void dispatchAppleEvent(const QString& eventClass, const QString& eventID);
    void dispatchOpenArguments(const QStringList& arguments);

private:
    void installSignalHandlers();
    void handleSignalPipe();
    bool forwardToRunningInstance(const QString& busName);

    QString m_bundleIdentifier;
    ApplicationDelegate* m_delegate = nullptr;
    bool m_terminating = false;
    bool m_terminationCanAskUser = false;
    bool m_claimsBusNameAtLaunch = true;
    bool m_ownsBusName = false;
    int m_exitCode = 0;
    QSocketNotifier* m_signalNotifier = nullptr;
};

inline const QString TallywickApplicationPath = QStringLiteral("/com/obrenvale/Tallywick/Application");
inline const QString TallywickApplicationInterface = QStringLiteral("com.obrenvale.Tallywick.Application");
