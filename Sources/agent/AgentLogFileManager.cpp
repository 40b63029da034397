/*
 * Keeps the agent's log files in the logs folder for the FileLogger, which asks it for the current
 * file, the listings and the pruning. createNewLogFile creates the current file, or first renames
 * the existing one to a clock-stamped archive name; it then prunes archives beyond the maximum.
 * isLogFile decides which folder entries count, and every listing rereads the disk. After the
 * logger reports an archiving, the main application is notified on the main queue after a delay.
 * Hooks can replace the clock, the poster, the system log and the delay.
 */
#include "agent/AgentLogFileManager.h"

#include "agent/AgentLogFileFormatter.h"
#include "core/TallywickNotifications.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/files/EmptyFile.h"
#include "platform/files/FileManager.h"
#include "platform/base/PlaceholderFormat.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <chrono>
#include <cstdio>

namespace {

const QString CurrentFileName = QStringLiteral("Tallywick log.txt");
const QString ArchivePrefix = QStringLiteral("Tallywick log ");
const QString ArchiveSuffix = QStringLiteral(".txt");
// The stamp "MM-dd HH.mm.ss.SSS" is 5 + 1 + 2 + 1 + 2 + 1 + 2 + 1 + 3 = 18 characters.
constexpr qsizetype StampLength = 18; // "MM-dd HH.mm.ss.SSS"

void postArchived(const AgentLogFileManager::Poster& poster)
{
    // An injected poster replaces the distributed notification centre entirely.
    if (poster)
        poster(TallywickDidArchiveLogFileNotification);
    else
        DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickDidArchiveLogFileNotification);
}

} // namespace

std::shared_ptr<FileLogger> AgentLogFileManager::makeAgentFileLogger(Hooks hooks)
{
    // The clock is copied before hooks is moved into the manager, so the logger and the manager
    // use the same clock.
    const Clock clock = hooks.clock;
    auto manager = std::make_shared<AgentLogFileManager>(std::move(hooks));
    auto logger = std::make_shared<FileLogger>(manager);
    logger->setLogFormatter(std::make_shared<AgentLogFileFormatter>());
    logger->setMaximumFileSize(MaximumFileSize);
    if (clock)
        logger->setClock(clock);
    // The value equals the default already stored, so this queues no pruning.
    manager->setMaximumNumberOfLogFiles(DefaultMaximumNumberOfLogFiles);
    return logger;
}

AgentLogFileManager::AgentLogFileManager(Hooks hooks)
    : m_hooks(std::move(hooks))
{
    // logsDirectory also creates the folder when it is missing.
    systemLog(ovFormat("AgentLogFileManager: logsDir:\n%@", logsDirectory()));
    systemLog(ovFormat("AgentLogFileManager: sortedLogFileNames:\n%@", sortedLogFileNames()));
}

AgentLogFileManager::~AgentLogFileManager()
{
    // Waits for pruning queued with this pointer to finish; the wait is skipped when the
    // destructor already runs on that queue.
    if (!FileLogger::loggingQueue().isCurrent())
        FileLogger::loggingQueue().sync([] {});
}

QDateTime AgentLogFileManager::now() const
{
    return m_hooks.clock ? m_hooks.clock() : QDateTime::currentDateTime();
}

void AgentLogFileManager::systemLog(const QString& line) const
{
    if (m_hooks.systemLog)
        m_hooks.systemLog(line);
    else
        std::fprintf(stderr, "TallywickAgent: %s\n", line.toUtf8().constData());
}

QString AgentLogFileManager::privateTemporaryDirectory()
{
    return SystemPaths::privateTemporaryFolder();
}

QString AgentLogFileManager::logsDirectoryPath()
{
    return SystemPaths::logsFolder();
}

QString AgentLogFileManager::logsDirectory()
{
    const QString path = logsDirectoryPath();
    FileManager fileManager;
    // A failure is only logged; the path is returned anyway.
    if (!fileManager.fileExistsAtPath(path)) {
        Error error;
        if (!fileManager.createDirectoryAtPath(path, true, &error))
            systemLog(ovFormat("AgentLogFileManager: Error creating logsDirectory: %@", error));
    }
    return path;
}

QStringList AgentLogFileManager::unsortedLogFilePaths()
{
    const QString folder = logsDirectory();
    QStringList paths;
    // Only names passing isLogFile are kept, so other files in the shared folder are never listed
    // or deleted.
    for (const QString& name : FileManager().contentsOfDirectoryAtPath(folder))
        if (isLogFile(name))
            paths << QDir(folder).filePath(name);
    return paths;
}

QStringList AgentLogFileManager::unsortedLogFileNames()
{
    QStringList names;
    for (const QString& path : unsortedLogFilePaths())
        names << path.section(QLatin1Char('/'), -1);
    return names;
}

std::vector<LogFileInfo> AgentLogFileManager::unsortedLogFileInfos()
{
    std::vector<LogFileInfo> infos;
    for (const QString& path : unsortedLogFilePaths())
        if (LogFileInfo info = LogFileInfo::read(path); info.exists)
            infos.push_back(std::move(info));
    return infos;
}

std::vector<LogFileInfo> AgentLogFileManager::sortedLogFileInfos()
{
    std::vector<LogFileInfo> infos = unsortedLogFileInfos();
    LogFileInfo::sortNewestFirst(infos);
    return infos;
}

QStringList AgentLogFileManager::sortedLogFilePaths()
{
    QStringList paths;
    for (const LogFileInfo& info : sortedLogFileInfos())
        paths << info.filePath;
    return paths;
}

QStringList AgentLogFileManager::sortedLogFileNames()
{
    QStringList names;
    for (const LogFileInfo& info : sortedLogFileInfos())
        names << info.fileName;
    return names;
}

QString AgentLogFileManager::currentFileName()
{
    return CurrentFileName;
}

QString AgentLogFileManager::archiveFileName() const
{
    DateFormatter formatter;
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    formatter.setDateFormat(QStringLiteral("MM-dd HH.mm.ss.SSS"));
    return ovFormat("%@%@%@", ArchivePrefix, formatter.stringFromDate(now()), ArchiveSuffix);
}

bool AgentLogFileManager::isLogFile(const QString& fileName)
{
    if (fileName == CurrentFileName)
        return true;
    // An archive name must be exactly 14 + 18 + 4 = 36 characters, with the prefix and suffix in
    // place; the stamp is checked below.
    if (fileName.size() != ArchivePrefix.size() + StampLength + ArchiveSuffix.size()
        || !fileName.startsWith(ArchivePrefix) || !fileName.endsWith(ArchiveSuffix))
        return false;
    static const QString stampCharacters = QStringLiteral("0123456789 -.");
    const QString stamp = fileName.mid(ArchivePrefix.size(), StampLength);
    // Trimming those characters from both ends must leave nothing, i.e. the stamp is made of them only.
    for (const QChar c : stamp)
        if (!stampCharacters.contains(c))
            return false;
    return true;
}

QString AgentLogFileManager::createNewLogFile()
{
    const QString folder = logsDirectory();
    const QString path = QDir(folder).filePath(CurrentFileName);
    FileManager fileManager;

    // An existing current file is never reused: it is archived by the loop below.
    if (!fileManager.fileExistsAtPath(path)) {
        Error error;
        if (EmptyFile::create(path, &error)) {
            deleteOldLogFiles();
            return path;
        }
        if (error)
            systemLog(ovFormat("AgentLogFileManager: Problem in creating a new log file: %@", error.localizedDescription()));
    }

    // The old current file is always moved to an archive name first, never overwritten. The
    // name comes from the clock, so a later attempt gets a new one.
    for (int attempt = 0; attempt < NewFileAttempts; ++attempt) {
        const QString archiveName = archiveFileName();
        Error error;
        // Each attempt moves the current file to a new archive name and then creates an empty
        // current file; up to NewFileAttempts (4) tries.
        bool done = fileManager.moveItemAtURL(QUrl::fromLocalFile(path), QUrl::fromLocalFile(QDir(folder).filePath(archiveName)), &error);
        if (done) {
            systemLog(ovFormat("AgentLogFileManager: Archive current log file to: %@", archiveName));
            done = EmptyFile::create(path, &error);
        }
        if (done) {
            deleteOldLogFiles();
            return path;
        }
        if (error)
            systemLog(ovFormat("AgentLogFileManager: Problem in creating a new log file: %@", error.localizedDescription()));
    }
    systemLog(QStringLiteral("AgentLogFileManager: Failed to create a new log file"));
    // An empty path tells the logger that no file is available.
    return {};
}

void AgentLogFileManager::deleteOldLogFiles()
{
    systemLog(QStringLiteral("AgentLogFileManager: deleteOldLogFiles"));
    std::vector<LogFileInfo> files = sortedLogFileInfos();
    const quint64 maximum = maximumNumberOfLogFiles();
    // Newest-first order puts the live file at the front; dropping it makes the maximum count
    // archives only, e.g. with a maximum of 5 and 7 archives the oldest two go.
    if (!files.empty() && !files.front().isArchived)
        files.erase(files.begin()); // the live file
    FileManager fileManager;
    for (size_t i = 0; i < files.size(); ++i) {
        if (quint64(i) < maximum)
            continue;
        systemLog(ovFormat("AgentLogFileManager: Deleting file: %@", files[i].fileName));
        fileManager.removeItemAtURL(QUrl::fromLocalFile(files[i].filePath));
    }
}

void AgentLogFileManager::setMaximumNumberOfLogFiles(quint64 count)
{
    // exchange stores the new value and returns the old one, so repeating the current maximum
    // neither logs nor prunes.
    if (m_maximumNumberOfLogFiles.exchange(count) == count)
        return;
    systemLog(QStringLiteral("AgentLogFileManager: Responding to configuration change: maximumNumberOfLogFiles"));
    // Pruning runs on the logging queue; since the lambda holds this, the destructor waits for it.
    FileLogger::loggingQueue().async([this] { deleteOldLogFiles(); });
}

void AgentLogFileManager::didArchiveLogFile(const QString&)
{
    notifyAppOfLogArchivedWithDelay();
}

void AgentLogFileManager::didRollAndArchiveLogFile(const QString&)
{
    notifyAppOfLogArchivedWithDelay();
}

void AgentLogFileManager::notifyAppOfLogArchivedWithDelay()
{
    // Holds a copy of the poster, not the manager: one post per report, even after the manager went.
    DispatchQueue::main().async([poster = m_hooks.poster, delay = m_hooks.reportDelay.value_or(DefaultReportDelay)] {
        DispatchQueue::main().after(delay, [poster] { postArchived(poster); });
    });
}

void AgentLogFileManager::notifyAppOfLogArchived()
{
    // Posts at once on the caller's thread, without the delay.
    postArchived(m_hooks.poster);
}
