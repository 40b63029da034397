#pragma once

#include <QString>

// Well-known names on the session bus: each program owns its bundle identifier, which is
// how "is the program running" and single-instance are answered.
class BusName {
public:
    // Claims the name for this process; false when another process owns it or there is no bus.
    static bool registerName(const QString& name);
    static void unregisterName(const QString& name);
    static bool isOwned(const QString& name);
    // The unique connection name of the owner, or the empty text.
    static QString owner(const QString& name);
    // The process id of the owner, or 0.
    static qint64 ownerProcessId(const QString& name);
    // This process's own unique connection name.
    static QString ownConnectionName();
};
