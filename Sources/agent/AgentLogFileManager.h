#pragma once

#include "platform/logging/FileLogger.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// The agent's log files: "Tallywick log.txt" in <data home>/Tallywick/Logs, archived as
// "Tallywick log MM-dd HH.mm.ss.SSS.txt" when a new current file is made, the newest five
// archives kept. Half a second after each archiving it tells the main application
// ("TallywickDidArchiveLogFile") so that its log window reopens the file.
// Nothing is cached: every answer is read from the disk.
class AgentLogFileManager : public LogFileManager {
public:
    using Clock = std::function<QDateTime()>;
    using Poster = std::function<void(const QString& notificationName)>;
    using SystemLog = std::function<void(const QString& line)>;

    // How long after an archiving the main application is told.
    static constexpr std::chrono::milliseconds DefaultReportDelay{500};

    // Seams for tests; an unset one takes the real thing (the current time, the distributed
    // notification centre, standard error, half a second).
    struct Hooks {
        Clock clock;
        Poster poster;
        SystemLog systemLog;
        std::optional<std::chrono::milliseconds> reportDelay;
    };

    static constexpr quint64 DefaultMaximumNumberOfLogFiles = 5;
    static constexpr int NewFileAttempts = 4;
    static constexpr quint64 MaximumFileSize = 262144;

    // The agent's file logger: this manager, the agent's line formatter, 256 KiB files, the
    // default rolling period of 24 hours, five archives. The hooks' clock also drives the logger.
    static std::shared_ptr<FileLogger> makeAgentFileLogger(Hooks hooks = {});

    explicit AgentLogFileManager(Hooks hooks = {});
    // Waits for pruning it has queued on the logging queue.
    ~AgentLogFileManager() override;

    // The folder of the logs without making it (SystemPaths::logsFolder(), where the crash
    // reports go too).
    static QString logsDirectoryPath();
    // SystemPaths::privateTemporaryFolder().
    static QString privateTemporaryDirectory();

    QString logsDirectory() override;
    QStringList unsortedLogFilePaths() override;
    QStringList unsortedLogFileNames() override;
    std::vector<LogFileInfo> unsortedLogFileInfos() override;
    QStringList sortedLogFilePaths() override;
    QStringList sortedLogFileNames() override;
    std::vector<LogFileInfo> sortedLogFileInfos() override;
    QString createNewLogFile() override;
    void didArchiveLogFile(const QString& path) override;
    void didRollAndArchiveLogFile(const QString& path) override;

    quint64 maximumNumberOfLogFiles() const override { return m_maximumNumberOfLogFiles.load(); }
    // A change of the value prunes on the logging queue; the same value again does nothing.
    void setMaximumNumberOfLogFiles(quint64 count) override;
    // Kept because file managers have one; nothing reads it.
    quint64 logFilesDiskQuota() const override { return m_logFilesDiskQuota.load(); }
    void setLogFilesDiskQuota(quint64 bytes) override { m_logFilesDiskQuota.store(bytes); }

    static QString currentFileName();
    // A fresh archive name for the present moment.
    QString archiveFileName() const;
    static bool isLogFile(const QString& fileName);
    // Deletes the archived files beyond the maximum, oldest last; the live file is kept.
    void deleteOldLogFiles();
    // Schedules notifyAppOfLogArchived on the main queue, the report delay from now.
    void notifyAppOfLogArchivedWithDelay();
    void notifyAppOfLogArchived();

private:
    QDateTime now() const;
    void systemLog(const QString& line) const;

    Hooks m_hooks;
    std::atomic<quint64> m_maximumNumberOfLogFiles{DefaultMaximumNumberOfLogFiles};
    std::atomic<quint64> m_logFilesDiskQuota{0};
};
