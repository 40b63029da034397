// Posts one "TallywickAppLog" as the main application's log relay does, then exits:
// AppLogPoster <busName|-> <flag> <context> <msg>
// With a bus name it first claims that name, as the main application would.
#include "core/TallywickNotifications.h"
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: AppLogPoster busName|- flag context msg\n");
        return 2;
    }
    if (args[1] != QLatin1String("-") && !BusName::registerName(args[1])) {
        std::fprintf(stderr, "cannot own %s\n", qPrintable(args[1]));
        return 3;
    }
    const QVariantMap info{
        {AppLogKey::msg, args[4]},
        {AppLogKey::level, qlonglong(23)},
        {AppLogKey::flag, args[2].toLongLong()},
        {AppLogKey::context, args[3].toLongLong()},
        {AppLogKey::timestamp, QDateTime::currentDateTimeUtc()},
        {AppLogKey::file, QStringLiteral("/src/app/AppDelegate.mm")},
        {AppLogKey::function, QStringLiteral("-[AppDelegate applicationDidFinishLaunching:]")},
        {AppLogKey::lineNumber, qlonglong(321)},
    };
    if (!DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickAppLogNotification, info))
        return 1;
    // A round trip to the bus makes sure the signal left before we go.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return 0;
}
