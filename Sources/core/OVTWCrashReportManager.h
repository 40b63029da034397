#pragma once

#include <QList>
#include <QPair>
#include <QString>

class CrashReporter;

// Starts the crash-reporting service when a program launches and attaches the settings
// that most often explain a misbehaving screenshot workflow to every later report. Each
// program makes one at did-finish-launching and keeps it for the run.
class OVTWCrashReportManager {
public:
    // Starts the shared service with the build's key, then sets the values.
    OVTWCrashReportManager();
    // The same with a given service (tests).
    explicit OVTWCrashReportManager(CrashReporter& reporter, const QString& apiKey);

    // Reads the values once and hands each pair to the service.
    void setupValuesToSendWithCrashes();

    // The five pairs (key, value), "<nil>" for every missing value.
    static QList<QPair<QString, QString>> valuesToSendWithCrashes();

private:
    CrashReporter& m_reporter;
};
