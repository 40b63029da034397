#pragma once

#include "platform/base/Error.h"

#include <QIODevice>
#include <QString>

// A file written beside its destination that only appears under the destination's name once
// complete: an unnamed O_TMPFILE where the file system has them, else a hidden temporary name.
// place() syncs it and links it into place without replacing anything; an existing
// destination is the Cocoa "file exists" error. Unless placed, the file is removed.
class NoReplaceFile {
public:
    explicit NoReplaceFile(QString destinationPath);
    ~NoReplaceFile();
    NoReplaceFile(const NoReplaceFile&) = delete;
    NoReplaceFile& operator=(const NoReplaceFile&) = delete;

    // Makes the temporary file; fails when the folder is missing or does not take new files.
    bool open(Error* error = nullptr, unsigned mode = 0666);
    int fd() const { return m_fd; }
    const QString& destinationPath() const { return m_destination; }
    // Empty while the file has no name (O_TMPFILE).
    const QString& temporaryPath() const { return m_tempPath; }

    // fsync, then link into place without replacing. Afterwards the object owns nothing.
    bool place(Error* error = nullptr);
    void discard();

private:
    QString m_destination;
    QString m_tempPath;
    int m_fd = -1;
};

// A seekable write device over a NoReplaceFile's descriptor, buffered so that encoders that write
// a few bytes at a time cost few system calls. The first failed write sticks: every later call
// fails and writeErrno() tells why. Writes are also failed where the fault seam says the
// destination's folder is full.
class NoReplaceFileDevice : public QIODevice {
public:
    explicit NoReplaceFileDevice(NoReplaceFile& file);
    ~NoReplaceFileDevice() override;

    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override;
    qint64 size() const override;
    // Writes out the buffer; false when any write so far failed.
    bool flushBuffer();
    int writeErrno() const { return m_errno; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    int m_fd;
    int m_injectedErrno;
    int m_errno = 0;
    QByteArray m_buffer;
    qint64 m_bufferStart = 0;
};
