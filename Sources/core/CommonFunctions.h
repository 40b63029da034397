#pragma once

#include "platform/apps/Workspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

// Support e-mail ---------------------------------------------------------------------------

// "mailto:<support address>?subject=…&body=…", values fully percent-encoded; an invalid
// URL when the address does not make one.
QUrl SupportEmailURL(const QString& subject, const QString& body);
// Opens a new message to the support address in the user's mail program; logs on failure.
void SendSupportEmailWithSubjectAndBody(const QString& subject, const QString& body);
// "Tallywick Feedback" with the system information below a separator.
QString FeedbackEmailBody();
void SendFeedbackEmail();

// What the system-information block reports, gathered apart from its layout.
struct FeedbackSystemInfo {
    QString bundleVersion;
    QString revision;
    QString operatingSystemVersion;
    qint64 screenCount = 0;
    QString localeIdentifier;
    std::optional<QStringList> preferredLanguages;  // nullopt: none known
    QString mediumTimeFormat;
    // The screenshot tool's custom settings; null when not set.
    QString screencaptureName;
    QString screencaptureType;
    QString screencaptureLocation;
    std::optional<bool> screencaptureIncludeDate;
};

FeedbackSystemInfo CurrentFeedbackSystemInfo();
// Seven lines, each ended by "\r".
QString FeedbackSystemInfoText(const FeedbackSystemInfo& info);
QString FeedbackSystemInfoText();

// Dropbox screenshot sharing ---------------------------------------------------------------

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
