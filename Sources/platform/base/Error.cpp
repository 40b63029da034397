/*
 * Builds errors in the POSIX and Cocoa file domains from errno values, and turns an error's
 * domain, code and user info into the texts shown to users and written to logs. cocoaFile keeps
 * the path both as a path and as a file URL, and nests the bare POSIX error as the underlying
 * error. localizedDescription and localizedFailureReason read that nesting back: the first from
 * the file name and code, the second from the underlying errno.
 */
#include "platform/base/Error.h"

#include "platform/base/ElidedText.h"
#include "platform/dispatch/DescriptorPath.h"

#include <cerrno>

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

// The description is the errno text itself, so localizedDescription returns it unchanged; an empty
// path adds no path key.
Error Error::posix(int errnum, const QString& path)
{
    QVariantMap info;
    if (!path.isEmpty())
        info.insert(NSFilePathErrorKey, path);
    info.insert(NSLocalizedDescriptionKey, ovErrnoText(errnum));
    return Error(NSPOSIXErrorDomain, errnum, info);
}

Error Error::cocoaFile(int errnum, const QString& path, bool writing)
{
    qint64 code;
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
        code = writing ? NSFileNoSuchFileError : NSFileReadNoSuchFileError;
        break;
    case EEXIST:
    case ENOTEMPTY:
        code = NSFileWriteFileExistsError;
        break;
    case EACCES:
    case EPERM:
        code = writing ? NSFileWriteNoPermissionError : NSFileReadNoPermissionError;
        break;
    case ENOSPC:
    case EDQUOT:
        code = NSFileWriteOutOfSpaceError;
        break;
    case EROFS:
        code = NSFileWriteVolumeReadOnlyError;
        break;
    case ENAMETOOLONG:
        code = writing ? NSFileWriteInvalidFileNameError : NSFileReadInvalidFileNameError;
        break;
    case EFBIG:
        code = NSFileReadTooLargeError;
        break;
    default:
        code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError;
    }
    QVariantMap info;
    if (!path.isEmpty()) {
        info.insert(NSFilePathErrorKey, path);
        info.insert(NSURLErrorKey, QUrl::fromLocalFile(path));
    }
    // The POSIX error is stored as an Error inside a QVariant, which localizedFailureReason
    // unwraps by its meta-type.
    info.insert(NSUnderlyingErrorKey, QVariant::fromValue(posix(errnum)));
    return Error(NSCocoaErrorDomain, code, info);
}

QString Error::localizedDescription() const
{
    const QString d = m_userInfo.value(NSLocalizedDescriptionKey).toString();
    if (!d.isEmpty())
        return d;
    // Only a reason of its own: the one beneath a file error completes the description below.
    const QString reason = m_userInfo.value(NSLocalizedFailureReasonErrorKey).toString();
    if (!reason.isEmpty())
        return QStringLiteral("The operation couldn’t be completed. ") + reason;
    // A POSIX error made from errno alone still says why.
    if (m_domain == NSPOSIXErrorDomain && m_code > 0 && m_code <= INT_MAX)
        return QStringLiteral("The operation couldn’t be completed. ") + ovErrnoText(int(m_code));
    if (m_domain == NSCocoaErrorDomain) {
        // The file name is the last path segment, else the URL's file name; for cocoaFile(ENOENT,
        // "/tmp/a.txt", false) this gives "The file “a.txt” couldn’t be opened because there is no
        // such file."
        const QString file = m_userInfo.contains(NSFilePathErrorKey)
            ? m_userInfo.value(NSFilePathErrorKey).toString().section(QLatin1Char('/'), -1)
            : m_userInfo.value(NSURLErrorKey).toUrl().fileName();
        const QString quoted = file.isEmpty() ? QStringLiteral("The file") : QStringLiteral("The file “%1”").arg(ovElidedName(file));
        switch (m_code) {
        case NSFileNoSuchFileError:
        case NSFileReadNoSuchFileError:
            return quoted + QStringLiteral(" couldn’t be opened because there is no such file.");
        case NSFileWriteFileExistsError:
            return quoted + QStringLiteral(" couldn’t be saved because a file with the same name already exists.");
        case NSFileWriteNoPermissionError:
        case NSFileReadNoPermissionError:
            return quoted + QStringLiteral(" couldn’t be accessed because you don’t have permission.");
        case NSFileWriteOutOfSpaceError:
            return quoted + QStringLiteral(" couldn’t be saved because there isn’t enough space.");
        case NSFileWriteVolumeReadOnlyError:
            return quoted + QStringLiteral(" couldn’t be saved because the volume is read only.");
        case NSFileWriteInvalidFileNameError:
            return quoted + QStringLiteral(" couldn’t be saved because the file name is invalid.");
        case NSFileReadInvalidFileNameError:
            return quoted + QStringLiteral(" couldn’t be opened because the file name is invalid.");
        default:
            break;
        }
    }
    // The fallback reads, for example, "The operation couldn’t be completed. (NSCocoaErrorDomain
    // error 259.)" for a code without a sentence of its own.
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::localizedFailureReason() const
{
    const QString reason = m_userInfo.value(NSLocalizedFailureReasonErrorKey).toString();
    if (!reason.isEmpty())
        return reason;
    // A file error tells the system's reason beneath it ("File name too long").
    const QVariant underlying = m_userInfo.value(NSUnderlyingErrorKey);
    // Only an underlying value that really holds an Error is read; any other stored type yields an
    // empty reason.
    if (m_domain == NSCocoaErrorDomain && underlying.metaType() == QMetaType::fromType<Error>()) {
        const Error cause = underlying.value<Error>();
        if (cause.domain() == NSPOSIXErrorDomain && cause.code() > 0 && cause.code() <= INT_MAX)
            return ovErrnoText(int(cause.code()));
    }
    return {};
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(NSLocalizedRecoverySuggestionErrorKey).toString();
}

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}

bool Error::operator==(const Error& other) const
{
    // User info takes part in the comparison, so two errors with the same domain and code but
    // different paths are unequal.
    return m_domain == other.m_domain && m_code == other.m_code && m_userInfo == other.m_userInfo;
}
