#pragma once

#include <QString>

// Folders the platform would name; settable so that tests can point them at fixtures.
namespace SystemPaths {

// The system's core-services folder, where the screenshot tool's bundles live. In order:
// the folder set by setCoreServicesFolder(), the environment variable
// TALLYWICK_CORESERVICES_DIR, the main bundle's Resources/CoreServices.
QString coreServicesFolder();
// An empty path returns to the default.
void setCoreServicesFolder(const QString& path);

// The folder of the log files and the crash reports, without making it: the XDG data home
// (else a private temporary folder) + "Tallywick/Logs".
QString logsFolder();
// A temporary folder no other user can read or plant files in: the runtime folder, else
// <tmp>/tallywick-<uid> when this user owns it closed to others, else a fresh one made once
// per process. Empty when none can be made.
QString privateTemporaryFolder();

// A leading "~" or "~/" stands for the home folder; other paths are returned unchanged.
QString expandingTildeInPath(const QString& path);

} // namespace SystemPaths
