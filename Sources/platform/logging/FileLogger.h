#pragma once

#include "platform/base/Error.h"
#include "platform/base/Log.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DispatchQueue;

// The mark a file logger leaves on a log file it has finished with (a user extended attribute,
// or its sidecar where the file system keeps none).
inline const QString LogFileArchivedAttribute = QStringLiteral("user.tallywick.log.archived");

// What the file logger knows of one log file, read from the disk when made.
struct LogFileInfo {
    QString filePath;
    QString fileName;
    QDateTime creationDate; // the birth time, else the modification time
    qint64 creationNanoseconds = 0; // the same with full precision, for ordering
    qint64 fileSize = 0;
    bool exists = false;
    bool isArchived = false;

    static LogFileInfo read(const QString& path);
    static bool setArchived(const QString& path, bool archived, Error* error = nullptr);
    static bool isArchivedAtPath(const QString& path);
    // Newest first.
    static void sortNewestFirst(std::vector<LogFileInfo>& infos);
};

// The file logger's partner that decides where log files live, what they are called, how a
// new one is made (archiving the old one) and how many are kept. The file logger calls it on
// its own queue.
class LogFileManager {
public:
    virtual ~LogFileManager() = default;

    // The folder of the log files; made when missing.
    virtual QString logsDirectory() = 0;
    virtual QStringList unsortedLogFilePaths() = 0;
    virtual QStringList unsortedLogFileNames() = 0;
    virtual std::vector<LogFileInfo> unsortedLogFileInfos() = 0;
    // Newest first.
    virtual QStringList sortedLogFilePaths() = 0;
    virtual QStringList sortedLogFileNames() = 0;
    virtual std::vector<LogFileInfo> sortedLogFileInfos() = 0;

    // Makes a new, empty current file and returns its path; the empty text when it cannot.
    virtual QString createNewLogFile() = 0;

    // The file logger marked `path` archived without rolling (found too big or too old).
    virtual void didArchiveLogFile(const QString& path) { (void)path; }
    // The file logger rolled: it closed `path` and marked it archived.
    virtual void didRollAndArchiveLogFile(const QString& path) { (void)path; }

    virtual quint64 maximumNumberOfLogFiles() const = 0;
    virtual void setMaximumNumberOfLogFiles(quint64 count) = 0;
    virtual quint64 logFilesDiskQuota() const = 0;
    virtual void setLogFilesDiskQuota(quint64 bytes) = 0;
};

// A logger that appends formatted lines (UTF-8, each ending in a line feed) to the current
// file of its manager, and rolls to a new file when the file reaches the maximum size or the
// rolling period, or when it is deleted or moved away while open.
//
// Before its first write it reuses the manager's newest file when that is unmarked, smaller
// than the maximum size and younger than the rolling period; an unmarked file that is too big
// or too old is marked archived and reported (didArchiveLogFile) instead. Lines are written
// straight to the file, so nothing is lost at exit.
class FileLogger : public Logger {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr quint64 DefaultMaximumFileSize = 1024 * 1024;
    static constexpr double DefaultRollingFrequency = 60 * 60 * 24;

    explicit FileLogger(std::shared_ptr<LogFileManager> manager);
    ~FileLogger() override;

    const std::shared_ptr<LogFileManager>& logFileManager() const { return m_manager; }

    // 0: no size limit.
    void setMaximumFileSize(quint64 bytes);
    quint64 maximumFileSize() const;
    // Seconds; 0 or less: no age limit.
    void setRollingFrequency(double seconds);
    double rollingFrequency() const;
    // The time the age rule is judged by (the current time unless set).
    void setClock(Clock clock);

    void logMessage(const LogMessage& message) override;
    void flush() override;
    QString loggerName() const override { return QStringLiteral("FileLogger"); }

    // The file being written; empty before the first line and after a roll.
    QString currentLogFilePath() const;
    // Closes the current file, marks it archived and reports the roll. No-op without a file.
    void rollLogFile();

    // A shared background queue for the log-file managers' own work (pruning after a change).
    static DispatchQueue& loggingQueue();

private:
    bool openCurrentFile();
    bool currentFileWasMovedOrDeleted() const;
    bool currentFileHasReachedMaximumSize() const;
    bool currentFileIsTooOld() const;
    void rollLocked();
    QDateTime now() const;

    const std::shared_ptr<LogFileManager> m_manager;
    mutable std::mutex m_mutex;
    quint64 m_maximumFileSize = DefaultMaximumFileSize;
    double m_rollingFrequency = DefaultRollingFrequency;
    Clock m_clock;

    bool m_openedBefore = false;
    int m_fd = -1;
    QString m_path;
    QDateTime m_creationDate;
    bool m_reportedWriteFailure = false;
};
