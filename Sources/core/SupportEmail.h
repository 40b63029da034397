#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// The support and feedback e-mail: its mailto: address and the system information it carries.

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
