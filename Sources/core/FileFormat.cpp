/*
 * Makes the six image formats once. The set of all their extensions is built from them. Lookups
 * lowercase the extension and return the first format that lists it. Every caller gets the same
 * shared objects, so formats can be compared by pointer.
 */
#include "core/FileFormat.h"

FileFormat::FileFormat(QString uti, QString displayDescription, QStringList extensions)
    : m_uti(std::move(uti)), m_displayDescription(std::move(displayDescription)), m_extensions(std::move(extensions))
{
}

FileFormat::Ptr FileFormat::fileFormat(const QString& uti, const QString& displayDescription, const QStringList& extensions)
{
    return std::make_shared<const FileFormat>(uti, displayDescription, extensions);
}

const QList<FileFormat::Ptr>& FileFormat::allFileFormats()
{
    // Static, so every call returns the same pointers in this fixed order. JPEG is at index 1.
    static const QList<Ptr> formats = {
        fileFormat(kUTTypeGIF, QStringLiteral("GIF"), {QStringLiteral("gif")}),
        fileFormat(kUTTypeJPEG, QStringLiteral("JPEG"), {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")}),
        fileFormat(kUTTypeBMP, QStringLiteral("Microsoft BMP"), {QStringLiteral("bmp")}),
        fileFormat(kUTTypePDF, QStringLiteral("PDF"), {QStringLiteral("pdf")}),
        fileFormat(kUTTypePNG, QStringLiteral("PNG"), {QStringLiteral("png")}),
        fileFormat(kUTTypeTIFF, QStringLiteral("TIFF"), {QStringLiteral("tiff"), QStringLiteral("tif")}),
    };
    return formats;
}

const QSet<QString>& FileFormat::allKnownExtensions()
{
    // Built once from the table above. An extension that two formats both listed would appear only
    // once.
    static const QSet<QString> extensions = [] {
        QSet<QString> s;
        for (const Ptr& f : allFileFormats())
            for (const QString& e : f->extensions())
                s.insert(e);
        return s;
    }();
    return extensions;
}

qint64 ovIndexOfObjectForExtension(const QList<FileFormatPtr>& formats, const QString& extension)
{
    // An empty extension never matches.
    if (extension.isEmpty())
        return NSNotFound;
    // The lowercased text is matched against the stored lowercase extensions: "JPG" finds "jpg" at
    // index 1 of the full table. Null entries are skipped.
    const QString lower = extension.toLower();
    for (qsizetype i = 0; i < formats.size(); ++i)
        if (formats[i] && formats[i]->extensions().contains(lower))
            return i;
    return NSNotFound;
}

FileFormatPtr ovFileFormatForExtension(const QList<FileFormatPtr>& formats, const QString& extension)
{
    const qint64 index = ovIndexOfObjectForExtension(formats, extension);
    // NSNotFound becomes nullptr. Otherwise the index is within the list, so formats[index]
    // exists.
    return index == NSNotFound ? nullptr : formats[index];
}
