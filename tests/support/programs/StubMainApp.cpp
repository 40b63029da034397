// Stands in for the main application in tests of the agent: owns the main application's
// bus name through the platform's Application object and records what reaches it, one
// line each, into the file named by TW_STUB_RECORD:
//   argv ["…", …]           its launch arguments
//   event <class> <id>      an Apple event (launch event or delivered while running)
//   open ["…", …]           the arguments of a second launch
//   matched {…}             a "TallywickScreenshotMatched" notification's user info
// It quits on Terminate(), SIGTERM, or after TW_STUB_LIFETIME_MS (default 20 s).
#include "core/DefaultPreferenceValues.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/Application.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

void record(const QByteArray& line)
{
    QFile f(qEnvironmentVariable("TW_STUB_RECORD"));
    if (f.open(QIODevice::Append))
        f.write(line + '\n');
}

QByteArray json(const QStringList& list)
{
    return QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact);
}

class RecordingDelegate : public ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override
    {
        record("argv " + json(QCoreApplication::arguments().mid(1)));
        DistributedNotificationCenter::defaultCenter().addObserver(
            TallywickScreenshotMatchedNotification, TallywickAgentBundleIdentifier,
            [](const QString&, const QVariantMap& info) {
                record("matched " + QJsonDocument(QJsonObject::fromVariantMap(info)).toJson(QJsonDocument::Compact));
            });
        record("ready");
    }
    void handleAppleEvent(const QString& c, const QString& i) override { record("event " + c.toUtf8() + ' ' + i.toUtf8()); }
    void openArguments(const QStringList& args) override { record("open " + json(args.mid(1))); }
    void applicationWillTerminate() override { record("terminate"); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    RecordingDelegate delegate;
    Application app(TallywickBundleIdentifier, &delegate);
    const int lifetime = qEnvironmentVariableIsSet("TW_STUB_LIFETIME_MS") ? qEnvironmentVariableIntValue("TW_STUB_LIFETIME_MS") : 20000;
    QTimer::singleShot(lifetime, &qapp, [&app] { app.terminate(); });
    return app.run();
}
