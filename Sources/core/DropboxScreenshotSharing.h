#pragma once

#include "platform/apps/Workspace.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Whether Dropbox shares screenshots: its running client, its versions and its folder.
inline const QString DropboxBundleIdentifier = QStringLiteral("com.getdropbox.dropbox");
inline const QString DropboxMinimumVersion = QStringLiteral("2.4.0");

// The running Dropbox client when both its versions are at least 2.4.0.
std::optional<RunningApplication> RunningDropboxApplication();
// The client's versions: the Info.plist of an X.app bundle around the executable, else the
// "VERSION" file of the Linux distribution folder (beside the executable or one above),
// which then stands for both. Every "Dropbox " is removed. Null texts when unknown.
struct DropboxVersions {
    QString bundleVersion;
    QString shortVersion;
};
DropboxVersions DropboxApplicationVersions(const RunningApplication& application);

QUrl DropboxSettingsDirectoryURL();
QUrl DropboxHostDatabaseURL();
// The user's Dropbox folder from the second line of host.db (Base64 UTF-8), else invalid.
QUrl DropboxFolderURL();
bool IsDropboxScreenshotSharingPossible();

// Tests replace the list of running applications; an empty function restores the workspace's.
using RunningApplicationsProvider = std::function<QList<RunningApplication>(const QString& bundleIdentifier)>;
void SetRunningApplicationsProviderForTesting(RunningApplicationsProvider provider);
