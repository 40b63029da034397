/*
 * Makes an empty file unless the path is taken, an injected errno taking precedence over the real
 * open.
 */
#include "platform/files/EmptyFile.h"

#include "platform/files/FileFaultInjection.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool EmptyFile::create(const QString& path, Error* error)
{
    if (const int injected = FileFaultInjection::entryChangeErrno(path)) {
        setError(error, Error::cocoaFile(injected, path, true));
        return false;
    }
    // O_EXCL makes an existing path fail with EEXIST instead of truncating it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, Error::cocoaFile(errno, path, true));
        return false;
    }
    ::close(fd);
    return true;
}
