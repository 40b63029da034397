/*
 * Writes one image from an ImageSource into a local file of a chosen type without replacing an
 * existing file. createWithURL checks the type and path and opens a NoReplaceFile,
 * addImageFromSource records the first source and index, and finalize decodes that image, encodes
 * it through a NoReplaceFileDevice with Qt's writers or the GIF, TIFF or PDF writers, and then
 * places the file. Each failure before placing discards the temporary file.
 */
#include "platform/images/ImageDestination.h"

#include "platform/images/GifWriter.h"
#include "platform/images/PdfImageWriter.h"
#include "platform/images/TiffWriter.h"
#include "platform/base/Log.h"

#include <QFile>
#include <QImageWriter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

Error unsupportedType(const QUrl& url, const QString& uti)
{
    QVariantMap info;
    info.insert(NSURLErrorKey, url);
    info.insert(NSFilePathErrorKey, url.toLocalFile());
    info.insert(NSLocalizedFailureReasonErrorKey, QStringLiteral("Images of type “%1” cannot be written.").arg(uti));
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, info);
}

Error encoderError(const QString& path, const QString& reason)
{
    QVariantMap info;
    info.insert(NSURLErrorKey, QUrl::fromLocalFile(path));
    info.insert(NSFilePathErrorKey, path);
    info.insert(NSLocalizedFailureReasonErrorKey, reason);
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, info);
}

// Only a Compression of 5 under "{TIFF}" asks for LZW; a missing dictionary or key reads as 0.
bool wantsLZW(const QVariantMap& properties)
{
    const QVariant tiff = properties.value(kCGImagePropertyTIFFDictionary);
    return tiff.toMap().value(kCGImagePropertyTIFFCompression).toInt() == 5;
}

bool writeWithQt(const QImage& image, const char* format, QIODevice& device, QString* reason)
{
    QImageWriter writer(&device, format); // default quality, no scaling
    if (writer.write(image))
        return true;
    *reason = writer.errorString();
    return false;
}

} // namespace

QStringList ImageDestination::typeIdentifiers()
{
    return {kUTTypePNG, kUTTypeJPEG, kUTTypeBMP, kUTTypeGIF, kUTTypeTIFF, kUTTypePDF};
}

// m_file is built from m_url, which works only because m_url is declared before m_file; reordering
// the members would read m_url before it is initialised.
ImageDestination::ImageDestination(QUrl url, QString type)
    : m_url(std::move(url))
    , m_type(std::move(type))
    , m_file(m_url.toLocalFile())
{
}

ImageDestination::~ImageDestination() = default;

std::unique_ptr<ImageDestination> ImageDestination::createWithURL(const QUrl& fileURL, const QString& uti, Error* error)
{
    // The type is checked before the path, so an unwritable type is reported even for a bad URL.
    if (!typeIdentifiers().contains(uti)) {
        setError(error, unsupportedType(fileURL, uti));
        return nullptr;
    }
    if (!fileURL.isLocalFile() || fileURL.toLocalFile().isEmpty()) {
        setError(error, Error::cocoaFile(ENOENT, fileURL.toString(), true));
        return nullptr;
    }
    std::unique_ptr<ImageDestination> destination(new ImageDestination(fileURL, uti));
    // open sets its own error when no temporary file can be made.
    if (!destination->m_file.open(error))
        return nullptr;
    return destination;
}

void ImageDestination::addImageFromSource(const ImageSource& source, int index, const QVariantMap& properties)
{
    if (m_source) {
        OVLogWarn("Only one image is written to %@; ignoring image %@", m_url.toLocalFile(), index);
        return;
    }
    // A source of our own over the shared, immutable data: the caller's may go away first.
    m_source.reset(new ImageSource(source.data()));
    // The properties are only read when encoding, for the TIFF LZW choice.
    m_index = index;
    m_properties = properties;
}

bool ImageDestination::finalize(Error* error)
{
    const QString path = m_url.toLocalFile();
    if (m_finalized || !m_source) {
        setError(error, encoderError(path, m_finalized ? QStringLiteral("The image was already written.")
                                                       : QStringLiteral("No image was added.")));
        m_file.discard();
        return false;
    }
    // Set before any work, so a call after a failed finalize fails as well.
    m_finalized = true;

    // Refuse early when the name is taken; the link into place below is what guarantees it.
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        setError(error, Error::cocoaFile(EEXIST, path, true));
        m_file.discard();
        return false;
    }

    const QImage image = m_source->createImageAtIndex(m_index, error);
    if (image.isNull()) {
        m_file.discard();
        return false;
    }
    const QSizeF points = m_source->pointSize(m_index);

    bool encoded;
    int writeErrno;
    {
        // The device lives in its own scope: its buffer is flushed and its errno read, and it is
        // destroyed before the file is discarded or placed.
        NoReplaceFileDevice device(m_file);
        encoded = encode(image, points, device, error);
        device.flushBuffer();
        writeErrno = device.writeErrno();
    }
    if (writeErrno) {
        // A full disk shows first as a failed write, whatever the encoder made of it.
        setError(error, Error::cocoaFile(writeErrno, path, true));
        m_file.discard();
        return false;
    }
    if (!encoded) {
        m_file.discard();
        return false;
    }
    return m_file.place(error);
}

bool ImageDestination::encode(const QImage& image, const QSizeF& pointSize, NoReplaceFileDevice& device, Error* error) const
{
    QString reason;
    bool ok;
    // The TIFF, PDF and GIF writers set their own errors and return at once; only the Qt-written
    // types reach the shared error below.
    if (m_type == kUTTypePNG)
        ok = writeWithQt(image, "png", device, &reason);
    else if (m_type == kUTTypeJPEG)
        ok = writeWithQt(image, "jpeg", device, &reason);
    else if (m_type == kUTTypeBMP)
        ok = writeWithQt(image, "bmp", device, &reason);
    else if (m_type == kUTTypeTIFF)
        return TiffWriter::write(image, &device, wantsLZW(m_properties), error);
    else if (m_type == kUTTypePDF)
        return PdfImageWriter::write(image, pointSize, &device, error);
    else if (m_type == kUTTypeGIF)
        return GifWriter::write(image, &device, error);
    else
        ok = false;
    if (!ok)
        setError(error, encoderError(m_url.toLocalFile(), reason.isEmpty() ? QStringLiteral("The image could not be encoded.") : reason));
    return ok;
}
