#pragma once

#include "platform/base/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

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

    // Hears, on the main thread, that an open reported as started failed after all: the
    // desktop's opener ended with a failure status (see OpenerProcess).
    using OpenFailureHandler = std::function<void(const Error& error)>;

    // Opens the files with the application of desktop-file ID `appIdentifier` ("org.example.App"
    // or "org.example.App.desktop"); an empty identifier means the default handler (xdg-open,
    // one file per call, a later failure of it logged). False with an error when the entry is
    // missing or nothing starts.
    bool openURLs(const QList<QUrl>& urls, const QString& appIdentifier, Error* error = nullptr);
    // Opens any URL (file:, mailto:, http:, …) with the default handler. False with an error
    // when the URL is not valid, nothing on this desktop handles it (hasHandlerForURL) or the
    // opener does not start; a failure found later goes to `onLaterFailure`, or is logged.
    bool openURL(const QUrl& url, OpenFailureHandler onLaterFailure = {}, Error* error = nullptr);
    // Whether the desktop's data names anything that opens the URL: an installed entry for its
    // scheme (x-scheme-handler/…) or, for a file, its type (or a type it derives from; a folder
    // is inode/directory), in the mimeapps.list files, the applications folders' defaults.list and
    // mimeinfo.cache or an entry's own MimeType; or a web browser that the desktop's opener falls back on
    // ($BROWSER, or one it knows by name such as x-www-browser or firefox). A file whose type is
    // unknown counts as handled.
    bool hasHandlerForURL(const QUrl& url) const;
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
    bool openWithDefaultHandler(const QString& argument, const QUrl& url, OpenFailureHandler onLaterFailure, Error* error);
};
