#pragma once

#include "platform/base/Error.h"
#include "platform/images/ImageSource.h"
#include "platform/files/NoReplaceFile.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

inline const QString kCGImagePropertyTIFFDictionary = QStringLiteral("{TIFF}");
inline const QString kCGImagePropertyTIFFCompression = QStringLiteral("Compression"); // value 5 = LZW

// The writing half of the Image I/O role: one image into a file of one of the six types.
// Nothing appears at the destination until finalize() has written the whole file; it then
// links the file into place without replacing anything, so a conversion never overwrites a file.
class ImageDestination {
public:
    // The six writable types: PNG, JPEG, BMP, GIF, TIFF and PDF.
    static QStringList typeIdentifiers();

    // nullptr (with an error) when the type is not writable or no temporary file can be made
    // in the destination's folder (missing, read-only).
    static std::unique_ptr<ImageDestination> createWithURL(const QUrl& fileURL, const QString& uti, Error* error = nullptr);
    ~ImageDestination();

    // Adds image `index` of a source; it is decoded at finalize(). Properties may ask for TIFF
    // LZW: {"{TIFF}": {"Compression": 5}}. Only the first image added is written.
    void addImageFromSource(const ImageSource& source, int index, const QVariantMap& properties = {});

    // Encodes into the temporary file, fsyncs it and links it into place without replacing.
    // An existing destination is the Cocoa "file exists" error (516) and leaves both files as
    // they were. The temporary file is removed on every failure. Once only.
    bool finalize(Error* error = nullptr);

    QUrl url() const { return m_url; }
    QString type() const { return m_type; }

private:
    ImageDestination(QUrl url, QString type);
    bool encode(const QImage& image, const QSizeF& pointSize, NoReplaceFileDevice& device, Error* error) const;

    QUrl m_url;
    QString m_type;
    NoReplaceFile m_file;
    std::unique_ptr<ImageSource> m_source;
    int m_index = -1;
    QVariantMap m_properties;
    bool m_finalized = false;
};
