#pragma once

#include "platform/files/FileIdentity.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// A read handle of one file (NSFileHandle's reading role). It reads from where the last read
// ended to the file's present end, and waits for more without polling: an inotify source on
// the file (never a busy loop) tells it that the file was written to.
class FileHandle {
public:
    // nullptr when the file is missing, unreadable or not a regular file.
    static std::unique_ptr<FileHandle> fileHandleForReadingAtPath(const QString& path);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Everything from the present offset to the end of the file (empty at the end or on a
    // read error).
    QByteArray readDataToEndOfFile();
    // Up to `length` bytes from `offset`, leaving the read offset alone.
    QByteArray readDataInRange(qint64 offset, qint64 length) const;
    // The file's size now, -1 when it cannot be examined.
    qint64 fileSize() const;
    qint64 offsetInFile() const { return m_offset; }
    const FileIdentity& identity() const { return m_identity; }

    // Runs `onData` once, on the main queue, when the file has data beyond the offset: at
    // once (queued) when it has already, else at the next write. A later call replaces a
    // pending one. Without an event source (inotify refused) it never fires.
    bool waitForDataInBackground(std::function<void()> onData);

private:
    struct Waiter;
    FileHandle(int descriptor, const FileIdentity& identity);

    int m_descriptor;
    FileIdentity m_identity;
    qint64 m_offset = 0;
    std::shared_ptr<Waiter> m_waiter;
};
