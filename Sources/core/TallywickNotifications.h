/*
 * Shared names the two programs use to post and observe distributed notifications, plus the
 * dictionary keys of a forwarded log line. A notification is matched only by exact text, so any
 * value changed here must change for both programs.
 */
#pragma once

#include <QString>

// Names of the distributed notifications between the two programs.
inline const QString TallywickScreenshotMatchedNotification = QStringLiteral("TallywickScreenshotMatched");
inline const QString TallywickDefaultsChangedNotification = QStringLiteral("TallywickDefaultsChanged");
inline const QString TallywickShowStatusMenuNotification = QStringLiteral("TallywickShowStatusMenu");
inline const QString TallywickHideStatusMenuNotification = QStringLiteral("TallywickHideStatusMenu");
// Carries one log line as a dictionary keyed by the AppLogKey names below.
inline const QString TallywickAppLogNotification = QStringLiteral("TallywickAppLog");
inline const QString TallywickDidArchiveLogFileNotification = QStringLiteral("TallywickDidArchiveLogFile");

// Keys of the log-line dictionary of "TallywickAppLog".
namespace AppLogKey {
inline const QString msg = QStringLiteral("msg");
inline const QString level = QStringLiteral("level");
inline const QString flag = QStringLiteral("flag");
inline const QString context = QStringLiteral("context");
inline const QString timestamp = QStringLiteral("timestamp");
inline const QString file = QStringLiteral("file");
inline const QString function = QStringLiteral("function");
inline const QString lineNumber = QStringLiteral("lineNumber");
} // namespace AppLogKey
