#include "platform/dispatch/DescriptorPath.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ovOpen(const QString& path, int flags)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int native = flags | O_CLOEXEC;
    if (flags & O_EVTONLY)
        native = O_PATH | O_CLOEXEC | (flags & (O_DIRECTORY | O_NOFOLLOW));
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), native, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int ovClose(int fd)
{
    return ::close(fd);
}

QString ovErrnoText(int errnum)
{
    // The GNU strerror_r is thread-safe and may return a static text instead of filling the buffer.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(errnum, buffer, sizeof buffer));
}

std::optional<QString> ovPathForDescriptor(int fd)
{
    struct stat byDescriptor {};
    if (fd < 0 || ::fstat(fd, &byDescriptor) != 0) {
        errno = EBADF;
        return std::nullopt;
    }
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, PATH_MAX);
    if (length < 0)
        return std::nullopt;
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    QByteArray path(buffer, int(length));
    if (!path.startsWith('/')) {
        // Not a file-system object (a pipe, a socket, an anonymous inode).
        errno = ENOENT;
        return std::nullopt;
    }
    // The kernel marks an unlinked name with this suffix. A file may really be called so:
    // the name counts only when it still leads to this very object.
    static const QByteArray deletedSuffix = " (deleted)";
    if (path.endsWith(deletedSuffix)) {
        struct stat byPath {};
        const bool sameObject = ::stat(path.constData(), &byPath) == 0
            && byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino;
        if (!sameObject) {
            errno = ENOENT;
            return std::nullopt;
        }
    }
    return QFile::decodeName(path);
}
