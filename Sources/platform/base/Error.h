#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

// The error domains, user-info keys and Cocoa file codes the programs use.
inline const QString NSCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

inline const QString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString NSLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString NSLocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString NSURLErrorKey = QStringLiteral("NSURL");
inline const QString NSFilePathErrorKey = QStringLiteral("NSFilePath");
inline const QString NSUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");

enum CocoaErrorCode : qint64 {
    NSFileNoSuchFileError = 4,
    NSFileLockingError = 255,
    NSFileReadUnknownError = 256,
    NSFileReadNoPermissionError = 257,
    NSFileReadInvalidFileNameError = 258,
    NSFileReadCorruptFileError = 259,
    NSFileReadNoSuchFileError = 260,
    NSFileReadTooLargeError = 263,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteInvalidFileNameError = 514,
    NSFileWriteFileExistsError = 516,
    NSFileWriteOutOfSpaceError = 640,
    NSFileWriteVolumeReadOnlyError = 642,
};

// A failure: domain, code and user info (NSError's role). A default-made Error is "no error".
class Error {
public:
    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    static Error posix(int errnum, const QString& path = {});
    // A file-manager failure: errno mapped to the Cocoa file codes; `writing` picks the write family.
    static Error cocoaFile(int errnum, const QString& path, bool writing);

    bool isNull() const { return m_domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QVariant userInfoValue(const QString& key) const { return m_userInfo.value(key); }
    void setUserInfoValue(const QString& key, const QVariant& value) { m_userInfo.insert(key, value); }

    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;

    // A one-line text for logs: "Error Domain=… Code=… \"…\"".
    QString description() const;

    bool operator==(const Error& other) const;

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

// Stores `value` through an optional error out-parameter.
inline void setError(Error* out, const Error& value)
{
    if (out)
        *out = value;
}

Q_DECLARE_METATYPE(Error)
