#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The preferences store (Core Foundation preferences' role): one XML property list per
// domain at ${XDG_CONFIG_HOME:-~/.config}/Tallywick/Preferences/<domain>.plist.
// Values are cached per process until synchronize. Synchronize takes an advisory lock on
// "<domain>.plist.lock", merges this process's changed keys over the newest file, writes it
// atomically (temporary file + rename) and reloads the rest, so two processes writing
// different keys never lose each other's. A corrupt file is logged, kept aside as
// "<domain>.plist.corrupt-<timestamp>" and read as empty.
class Preferences {
public:
    static QVariant copyAppValue(const QString& key, const QString& applicationID);
    // A null QVariant removes the key. Values must be property lists; others are refused.
    static bool setAppValue(const QString& key, const QVariant& value, const QString& applicationID);
    static bool appSynchronize(const QString& applicationID);
    static QVariantMap copyAllValues(const QString& applicationID);

    static QString preferencesFolder();
    static QString domainPath(const QString& applicationID);
    // Forgets every cached domain (tests that change XDG_CONFIG_HOME).
    static void resetCache();
};
