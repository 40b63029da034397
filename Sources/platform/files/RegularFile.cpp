#include "platform/files/RegularFile.h"

#include "platform/base/ElidedText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "a FIFO, not a regular file", and the like.
QString whatItIs(mode_t mode)
{
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : nullptr;
    return kind ? QStringLiteral("%1, not a regular file").arg(QLatin1String(kind)) : QStringLiteral("not a regular file");
}

Error notRegularError(const QString& path, mode_t mode)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const QString what = whatItIs(mode);
    return Error(NSCocoaErrorDomain, NSFileReadUnknownError,
                 {{NSFilePathErrorKey, path},
                  {NSURLErrorKey, QUrl::fromLocalFile(path)},
                  {NSLocalizedDescriptionKey, QStringLiteral("The file “%1” couldn’t be opened because it is %2.").arg(ovElidedName(name), what)},
                  {NSLocalizedFailureReasonErrorKey, QStringLiteral("It is %1.").arg(what)}});
}

} // namespace

std::unique_ptr<QFile> RegularFile::openForReading(const QString& path, Error* error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Looked at before opening: opening a device can have effects of its own.
    if (path.isEmpty() || ::stat(native.constData(), &st) != 0) {
        setError(error, Error::cocoaFile(path.isEmpty() ? ENOENT : errno, path, false));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, notRegularError(path, st.st_mode));
        return nullptr;
    }
    // Non-blocking and checked again through the descriptor, for an item swapped in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, Error::cocoaFile(errno, path, false));
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        const mode_t mode = st.st_mode;
        ::close(fd);
        setError(error, S_ISREG(mode) ? Error::cocoaFile(e, path, false) : notRegularError(path, mode));
        return nullptr;
    }
    // Reads of a regular file never wait; the flag only kept the open from doing so.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, Error::cocoaFile(EIO, path, false));
        return nullptr;
    }
    return file;
}
