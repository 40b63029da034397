#pragma once

#include "platform/base/TypeIdentifiers.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

// One image format: type identifier, display name and lowercase extensions.
// Formats compare by identity: the table's six objects are made once per process.
class FileFormat {
public:
    using Ptr = std::shared_ptr<const FileFormat>;

    static Ptr fileFormat(const QString& uti, const QString& displayDescription, const QStringList& extensions);
    // GIF, JPEG, Microsoft BMP, PDF, PNG, TIFF: always the same list of the same objects.
    static const QList<Ptr>& allFileFormats();
    static const QSet<QString>& allKnownExtensions();

    const QString& uti() const { return m_uti; }
    const QString& displayDescription() const { return m_displayDescription; }
    const QStringList& extensions() const { return m_extensions; }

    FileFormat(QString uti, QString displayDescription, QStringList extensions);

private:
    QString m_uti;
    QString m_displayDescription;
    QStringList m_extensions;
};

using FileFormatPtr = FileFormat::Ptr;

// Identity comparison where a missing format equals nothing, not even another missing one.
inline bool ovFileFormatsEqual(const FileFormatPtr& a, const FileFormatPtr& b)
{
    return a && a.get() == b.get();
}

inline constexpr qint64 NSNotFound = 0x7fffffffffffffffLL;

// Index of the first format listing the lowercased extension, else NSNotFound.
qint64 ovIndexOfObjectForExtension(const QList<FileFormatPtr>& formats, const QString& extension);
FileFormatPtr ovFileFormatForExtension(const QList<FileFormatPtr>& formats, const QString& extension);

