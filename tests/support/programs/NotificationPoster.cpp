// Posts one distributed notification and exits: NotificationPoster <busName|-> <name> [key value]...
// With a bus name it first claims that name, as a peer program would.
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: NotificationPoster busName|- name [key value]...\n");
        return 2;
    }
    if (args[1] != QLatin1String("-") && !BusName::registerName(args[1])) {
        std::fprintf(stderr, "cannot own %s\n", qPrintable(args[1]));
        return 3;
    }
    QVariantMap info;
    for (int i = 3; i + 1 < args.size(); i += 2)
        info.insert(args[i], args[i + 1]);
    if (!DistributedNotificationCenter::defaultCenter().postNotificationName(args[2], info))
        return 1;
    // A round trip to the bus makes sure the signal left before we go.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return 0;
}
