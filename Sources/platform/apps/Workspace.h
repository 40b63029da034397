#pragma once

#include "platform/base/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// A running program found by its identifier.
struct RunningApplication {
    qint64 pid = 0;
    QString bundleIdentifier;
    QString executablePath;
};

// The workspace role: opening files with an application, the default handler, and which
// applications run. Applications are desktop entries named by desktop-file ID; they are started
// with an argument list (QProcess::startDetached), never through a shell.
class Workspace {
public:
    static Workspace& sharedWorkspace();

    // Opens the files with the application of desktop-file ID `appIdentifier` ("org.example.App"
    // or "org.example.App.desktop"); an empty identifier means the default handler (xdg-open,
    // one file per call). False with an error when the entry is missing or nothing starts.
    bool openURLs(const QList<QUrl>& urls, const QString& appIdentifier, Error* error = nullptr);
    // Opens any URL (file:, mailto:, http:, …) with the default handler.
    bool openURL(const QUrl& url);
    // The desktop entry file for an identifier, empty when there is none.
    QString desktopEntryPathForIdentifier(const QString& identifier) const;
    // The desktop-file ID of the application that opens this file by default: the
    // [Default Applications] of the mimeapps.list files (XDG_CONFIG_HOME, XDG_CONFIG_DIRS, then
    // the applications folders), else the first installed entry that lists the file's type
    // (or a type it derives from). Only installed entries count; empty when none.
    QString defaultApplicationIdentifierForURL(const QUrl& fileURL) const;

    // Programs registered as bus-named are found as the owners of their bus names; others by
    // the executable names registered for them. Empty for unknown identifiers.
    QList<RunningApplication> runningApplicationsWithBundleIdentifier(const QString& identifier) const;
    // The executable names the /proc scan looks for, per identifier.
    static QStringList knownExecutableNames(const QString& identifier);

    // What the programs know of themselves and of others, given at start-up: a program that
    // owns its bundle identifier as a well-known bus name, and the executable names of one that
    // does not. Registering again replaces the names.
    static void registerBusNamedProgram(const QString& identifier);
    static void registerExecutableNames(const QString& identifier, const QStringList& executables);

private:
    Workspace() = default;
    bool openWithDefaultHandler(const QString& argument, const QUrl& url, Error* error);
};
