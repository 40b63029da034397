/*
 * Builds, copies and serialises screenshot records. A record is made in one of two ways. From a
 * file URL, the file's attributes are read at once through FileManager. From a received
 * dictionary, the attributes are taken as sent and nothing is read from disk. Both copy methods go
 * through the reading constructor, so a copy reads attributes from its URL again rather than
 * carrying the old ones. notificationDictionary and launchArguments are the two outgoing forms: a
 * dictionary keyed by ScreenshotKey, and the same values as dash-prefixed command-line pairs.
 */
#include "core/ScreenshotInfo.h"

#include "platform/files/FileManager.h"
#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/base/StringConversions.h"

#include <QDir>

namespace {

// The attributes without the dates a property list cannot hold (a file dated before 1933 or
// after 2068), which would keep the whole hand-off from being posted.
QVariantMap sendableAttributes(const QVariantMap& attributes, const QString& path)
{
    QVariantMap sendable = attributes;
    // erase returns the following element, so the iterator is advanced only in the else branch;
    // advancing after an erase would skip an entry.
    for (auto it = sendable.begin(); it != sendable.end();) {
        // Only QDateTime values are tested; every other type passes unchanged.
        if (it.value().typeId() == QMetaType::QDateTime && !PropertyList::canEncodeDate(it.value().toDateTime())) {
            OVLogWarn("The %@ of '%@' (%@) cannot be sent to the Tallywick app; it is left out.", it.key(), path,
                      it.value().toDateTime().toString(Qt::ISODate));
            it = sendable.erase(it);
        } else {
            ++it;
        }
    }
    return sendable;
}

} // namespace

ScreenshotInfo::ScreenshotInfo(const QUrl& fileURL, bool touchBarShot, qint64 screenNumber)
    : m_fileURL(fileURL), m_touchBarShot(touchBarShot), m_screenNumber(screenNumber)
{
    readFileAttributes();
}

void ScreenshotInfo::readFileAttributes()
{
    Error error;
    const QString path = m_fileURL.toLocalFile();
    // The map is kept only when no error was set, so nothing read before a failure survives.
    QVariantMap attributes = FileManager().attributesOfItemAtPath(path, &error);
    if (error) {
        // nullopt marks a failed read, which callers can tell apart from a file with an empty
        // attribute map.
        m_fileAttributes.reset();
        OVLogError("Could not get file attributes for '%@'.  %@", path, error);
        return;
    }
    m_fileAttributes = std::move(attributes);
}

std::shared_ptr<ScreenshotInfo> ScreenshotInfo::fromNotificationDictionary(const QVariantMap& d)
{
    const QVariant path = d.value(ScreenshotKey::filePath);
    // A missing key gives an invalid QVariant and, like any non-text value, yields nullptr.
    if (path.typeId() != QMetaType::QString)
        return nullptr;
    const QString p = path.toString();
    if (p.isEmpty() || !QDir::isAbsolutePath(p))
        return nullptr;

    // The private default constructor reads nothing from disk; make_shared could not reach a
    // private constructor.
    auto info = std::shared_ptr<ScreenshotInfo>(new ScreenshotInfo());
    info->m_fileURL = QUrl::fromLocalFile(p);
    const QVariant target = d.value(ScreenshotKey::newFilePath);
    if (target.typeId() == QMetaType::QString) {
        // Absolute only, as "filePath": a relative path would name a place in the working
        // folder of whichever program reads it.
        const QString t = target.toString();
        // An empty value is stored as given; only a non-empty relative path is refused.
        if (t.isEmpty() || QDir::isAbsolutePath(t))
            info->m_targetFilePath = t;
        else
            OVLogError("Ignoring the proposed path \"%@\" for '%@': it is not an absolute path.", t, p);
    }
    const QVariant attributes = d.value(ScreenshotKey::fileAttributes);
    if (attributes.typeId() == QMetaType::QVariantMap)
        info->m_fileAttributes = attributes.toMap();
    const QVariant touchBar = d.value(ScreenshotKey::isTouchBarShot);
    // A value ovIsNumber rejects counts as false, just as a non-number screen below counts as 0.
    info->m_touchBarShot = ovIsNumber(touchBar) && ovVariantBoolValue(touchBar);
    const QVariant screen = d.value(ScreenshotKey::screenNum);
    info->m_screenNumber = ovIsNumber(screen) ? ovVariantIntegerValue(screen) : 0;
    return info;
}

std::shared_ptr<ScreenshotInfo> ScreenshotInfo::screenshotInfoWithNewFileURL(const QUrl& fileURL) const
{
    // The public constructor reads the new file's attributes, and the target path is not carried
    // over.
    return std::make_shared<ScreenshotInfo>(fileURL, m_touchBarShot, m_screenNumber);
}

std::shared_ptr<ScreenshotInfo> ScreenshotInfo::screenshotInfoWithNewTargetFilePath(const QString& targetFilePath) const
{
    // The attributes are read again from the same file at this moment, not copied from this
    // record.
    auto info = std::make_shared<ScreenshotInfo>(m_fileURL, m_touchBarShot, m_screenNumber);
    info->m_targetFilePath = targetFilePath;
    return info;
}

QVariantMap ScreenshotInfo::notificationDictionary() const
{
    QVariantMap d;
    d.insert(ScreenshotKey::filePath, m_fileURL.toLocalFile());
    d.insert(ScreenshotKey::screenNum, QVariant(qlonglong(m_screenNumber)));
    d.insert(ScreenshotKey::isTouchBarShot, QVariant(m_touchBarShot));
    // isNull, not isEmpty: a target set to an empty text is still sent, and an unset one is left
    // out.
    if (!m_targetFilePath.isNull())
        d.insert(ScreenshotKey::newFilePath, m_targetFilePath);
    if (m_fileAttributes)
        d.insert(ScreenshotKey::fileAttributes, sendableAttributes(*m_fileAttributes, m_fileURL.toLocalFile()));
    return d;
}

QStringList ScreenshotInfo::launchArguments() const
{
    auto key = [](const QString& k) { return QStringLiteral("-") + k; };
    // Every value goes as text. For example, screen 2 with no touch bar gives -filePath <path>
    // -screenNum 2 -isTouchBarShot 0.
    QStringList args{key(ScreenshotKey::filePath), m_fileURL.toLocalFile(),
                     key(ScreenshotKey::screenNum), QString::number(m_screenNumber),
                     key(ScreenshotKey::isTouchBarShot), m_touchBarShot ? QStringLiteral("1") : QStringLiteral("0")};
    if (!m_targetFilePath.isNull())
        args << key(ScreenshotKey::newFilePath) << m_targetFilePath;
    return args;
}

QDateTime ScreenshotInfo::fileCreationDate() const
{
    if (!m_fileAttributes)
        return {};
    // A missing key or a non-date value gives an invalid QDateTime.
    const QVariant v = m_fileAttributes->value(NSFileCreationDate);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}
