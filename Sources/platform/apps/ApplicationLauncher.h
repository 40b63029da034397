#pragma once

#include "platform/base/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Starting the programs of bundles (the workspace's launch role). Programs are started
// detached with an argument list, never through a shell; a bundle's executable must be a
// plain file name inside its Contents/MacOS folder.
class ApplicationLauncher {
public:
    // The executable of the bundle at `bundleURL`, or empty (with an error) when the bundle
    // has none that may be run.
    static QString executableForBundle(const QUrl& bundleURL, Error* error = nullptr);

    static bool launchApplicationAtURL(const QUrl& bundleURL, const QStringList& arguments, Error* error = nullptr);
    // Starts the bundle's program without arguments, unless an instance already runs (it owns
    // the bundle's identifier on the bus): that instance then counts as the launched one.
    static bool openApplicationAtURL(const QUrl& bundleURL, Error* error = nullptr);

    // Delivers an Apple event to the bundle's running program (by its bus name), or launches
    // the program with the event as its launch event.
    static bool launchApplicationAtURLWithAppleEvent(const QUrl& bundleURL, const QString& eventClass,
                                                     const QString& eventID, Error* error = nullptr);

    // Asks every running program that owns the bus name to terminate through its normal path.
    static bool terminateRunningApplication(const QString& bundleIdentifier);

    // The applications registered for a URL's scheme in the XDG applications folders
    // (desktop entries with MimeType x-scheme-handler/<scheme>): each entry's program path.
    static QStringList applicationURLsForURL(const QUrl& url);
};

// The platform's text of a four-character code: the characters between single quotes.
QString NSFileTypeForHFSTypeCode(const QString& code);
