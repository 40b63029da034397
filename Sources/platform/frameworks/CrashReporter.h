#pragma once

#include "platform/base/Error.h"

#include <QMap>
#include <QString>
#include <mutex>

// The crash-reporting service client: started once per run with the build's key, it keeps
// custom key/value pairs and, on a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE),
// writes a local report with the signal, a backtrace and the pairs into the log folder. It
// sends nothing anywhere. The key is checked and kept in memory only: it never reaches a
// log line or a report.
class CrashReporter {
public:
    static CrashReporter& sharedInstance();

    // Installs the fatal-signal handlers. Fails without installing anything when the key
    // is not 40 lower-case hexadecimal characters; a second start is refused.
    bool startWithAPIKey(const QString& apiKey, Error* error = nullptr);
    bool isStarted() const;

    // Sets (or, with a null value, removes) a custom value. The pairs are formatted for the
    // signal handler at once, so a crash reports the newest ones; in the report, backslashes,
    // line breaks and other control characters are escaped ("\\", "\n", "\r", "\xNN").
    void setObjectValue(const QString& value, const QString& key);
    QMap<QString, QString> customValues() const;

    // "${XDG_DATA_HOME:-~/.local/share}/Tallywick/Logs", where the reports go.
    static QString reportsFolder();
    // Reports are named "<process> crash <seconds>-<pid>.crash".
    static QString reportFileSuffix() { return QStringLiteral(".crash"); }

    static bool isValidAPIKey(const QString& apiKey);

private:
    CrashReporter() = default;
    void rebuildReportText();

    mutable std::mutex m_mutex;
    bool m_started = false;
    QString m_apiKey;
    QMap<QString, QString> m_values;
};
