#pragma once

#include "platform/logging/FileLogger.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>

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

    // Seams for tests; an unset one takes the real thing (the current time, the distributed
    // notification centre, standard error).
    struct Hooks {
        Clock clock;
        Poster poster;
        SystemLog systemLog;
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

    // The folder of the logs without making it: the XDG data home (else ~/.local/share,
    // else a private temporary folder) + "Tallywick/Logs".
    static QString logsDirectoryPath();
    // A temporary folder no other user can read or plant files in: the runtime folder, else
    // <tmp>/tallywick-<uid> when this user owns it closed to others, else a fresh one.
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
    // Schedules notifyAppOfLogArchived on the main queue half a second from now.
    void notifyAppOfLogArchivedWithDelay();
    void notifyAppOfLogArchived();

private:
    QDateTime now() const;
    void systemLog(const QString& line) const;

    Hooks m_hooks;
    std::atomic<quint64> m_maximumNumberOfLogFiles{DefaultMaximumNumberOfLogFiles};
    std::atomic<quint64> m_logFilesDiskQuota{0};
};
