#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

// One recognised screenshot. Records are handed between queues as shared pointers and
// not changed once handed on; the pipeline makes new records instead.
class ScreenshotInfo {
public:
    // Reads the file's attributes now; on failure logs an error and keeps none.
    ScreenshotInfo(const QUrl& fileURL, bool touchBarShot, qint64 screenNumber);

    // A record from the screenshot dictionary, or nullptr when "filePath" is not a
    // non-empty absolute path text. Mistyped optional values count as missing, and so does a
    // relative "newFilePath" (logged).
    static std::shared_ptr<ScreenshotInfo> fromNotificationDictionary(const QVariantMap& dictionary);

    std::shared_ptr<ScreenshotInfo> screenshotInfoWithNewFileURL(const QUrl& fileURL) const;
    std::shared_ptr<ScreenshotInfo> screenshotInfoWithNewTargetFilePath(const QString& targetFilePath) const;

    QVariantMap notificationDictionary() const;
    // "-filePath", path, "-screenNum", n, "-isTouchBarShot", 0/1[, "-newFilePath", path].
    QStringList launchArguments() const;

    const QUrl& fileURL() const { return m_fileURL; }
    bool isTouchBarShot() const { return m_touchBarShot; }
    void setTouchBarShot(bool value) { m_touchBarShot = value; }
    qint64 screenNumber() const { return m_screenNumber; }
    // nullopt when reading the attributes failed.
    const std::optional<QVariantMap>& fileAttributes() const { return m_fileAttributes; }
    // The creation date from the attributes; invalid when missing.
    QDateTime fileCreationDate() const;
    const QString& targetFilePath() const { return m_targetFilePath; } // null when none
    void setTargetFilePath(const QString& path) { m_targetFilePath = path; }

private:
    ScreenshotInfo() = default;
    void readFileAttributes();

    QUrl m_fileURL;
    bool m_touchBarShot = false;
    qint64 m_screenNumber = 0;
    std::optional<QVariantMap> m_fileAttributes;
    QString m_targetFilePath;
};

using ScreenshotInfoPtr = std::shared_ptr<ScreenshotInfo>;

// Keys of the screenshot dictionary.
namespace ScreenshotKey {
inline const QString filePath = QStringLiteral("filePath");
inline const QString screenNum = QStringLiteral("screenNum");
inline const QString isTouchBarShot = QStringLiteral("isTouchBarShot");
inline const QString newFilePath = QStringLiteral("newFilePath");
inline const QString fileAttributes = QStringLiteral("fileAttributes");
} // namespace ScreenshotKey
