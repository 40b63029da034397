/*
 * Builds image sources in one of two ways. A file source keeps only the path, reader format, type,
 * image count and first size read from the header. An in-memory source holds an image already
 * decoded, such as a PDF page drawn at one pixel per point. All copies share one immutable Data,
 * and decoding or sizing later images reopens the file each time, so no file stays open between
 * calls. A file no Qt reader takes, but which has a PDF header, is loaded as a document and its
 * page 1 drawn.
 */
#include "platform/images/ImageSource.h"

#include "platform/images/ImageResolution.h"
#include "platform/images/PdfPageRenderer.h"
#include "platform/base/Log.h"
#include "platform/files/RegularFile.h"

#include <QFile>
#include <QImageReader>
#include <QPdfDocument>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

struct ImageSource::Data {
    // An empty path marks an in-memory source, whose single image is `image`; count stays 1 for
    // it.
    QString path;             // file sources
    QByteArray readerFormat;  // QImageReader's format name
    QString type;
    int count = 1;
    // The pixel size of image 0, read from the header at creation so that pixels(0) never reopens
    // the file.
    QSize firstSize;
    QImage image;             // in-memory sources
    // Set only for in-memory sources; file sources derive points from pixels and recorded dpi.
    QSizeF imagePointSize;

    QImage decode(int index, Error* error) const;
    QSizeF points(int index) const;
    QSize pixels(int index) const;
};

namespace {

struct ReaderType {
    const char* format;
    const QString* type;
};

// Reader formats we accept and their type identifiers; anything else counts as "not an image"
// so that a stray text file never passes as, say, a portable bitmap.
const ReaderType kReaderTypes[] = {
    {"png", &kUTTypePNG}, {"jpeg", &kUTTypeJPEG}, {"jpg", &kUTTypeJPEG}, {"bmp", &kUTTypeBMP},
    {"gif", &kUTTypeGIF}, {"tiff", &kUTTypeTIFF}, {"tif", &kUTTypeTIFF},
};

// Returns an empty string for a format not in kReaderTypes, and createWithURL turns such a file
// away.
QString typeForReaderFormat(const QByteArray& format)
{
    for (const ReaderType& t : kReaderTypes)
        if (format == t.format)
            return *t.type;
    return {};
}

bool looksLikePdf(QIODevice& file)
{
    // The header may follow a little junk; readers accept it within the first kilobyte.
    return file.seek(0) && file.read(1024).contains("%PDF-");
}

// A file Qt's readers do not take but that has a PDF header.
bool isPdfRatherThanImage(QFile& file)
{
    // The reader probes from the file's current position; looksLikePdf seeks back to 0 itself.
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    return !reader.canRead() && looksLikePdf(file);
}

Error decodeError(const QString& path, const QString& reason)
{
    QVariantMap info;
    // Path keys are added only for file sources; a bad index on an in-memory source gives only the
    // reason.
    if (!path.isEmpty()) {
        info.insert(NSFilePathErrorKey, path);
        info.insert(NSURLErrorKey, QUrl::fromLocalFile(path));
    }
    info.insert(NSLocalizedFailureReasonErrorKey, reason);
    return Error(NSCocoaErrorDomain, NSFileReadCorruptFileError, info);
}

void applyResolution(QImage& image, const std::optional<QSizeF>& dpi)
{
    // With no recorded resolution the image is marked 72 dpi, which is 2835 dots per metre on each
    // axis.
    const QSizeF d = dpi.value_or(QSizeF(72, 72));
    image.setDotsPerMeterX(ImageResolution::dotsPerMeterFromDpi(d.width()));
    image.setDotsPerMeterY(ImageResolution::dotsPerMeterFromDpi(d.height()));
}

std::unique_ptr<QFile> openLocalFile(const QUrl& fileURL)
{
    return fileURL.isLocalFile() ? RegularFile::openForReading(fileURL.toLocalFile()) : nullptr;
}

// Opens the document on `file`, which must outlive it, and reads the size of page 1 in
// points, which does not draw the page.
std::optional<QSizeF> loadFirstPage(QPdfDocument& document, QFile& file, bool* documentOpened)
{
    // Reset first so that each early return reports an unopened document.
    if (documentOpened)
        *documentOpened = false;
    // The probes before may have read on.
    if (!file.seek(0))
        return std::nullopt;
    // A file reads at once, so the load is complete when it returns. A document without
    // pages loads without error but ends in the error status.
    document.load(&file);
    if (document.error() != QPdfDocument::Error::None)
        return std::nullopt;
    // True once the load reports no error, so a document with no ready page 1 gives nothing while
    // this stays true.
    if (documentOpened)
        *documentOpened = true;
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return std::nullopt;
    return document.pagePointSize(0);
}

} // namespace

QImage ImageSource::Data::decode(int index, Error* error) const
{
    if (index < 0 || index >= count) {
        setError(error, decodeError(path, QStringLiteral("There is no image %1.").arg(index)));
        return {};
    }
    if (path.isEmpty())
        return image;
    // The file is opened afresh for each decode, so a file removed since creation fails here with
    // the open error.
    Error openError;
    const std::unique_ptr<QFile> file = RegularFile::openForReading(path, &openError);
    if (!file) {
        setError(error, openError);
        return {};
    }
    QImageReader reader(file.get(), readerFormat);
    // Image 0 needs no jump because the reader starts there.
    if (index > 0 && !reader.jumpToImage(index)) {
        setError(error, decodeError(path, reader.errorString()));
        return {};
    }
    QImage result;
    if (!reader.read(&result) || result.isNull()) {
        const QString reason = reader.errorString();
        OVLogDebug("Decoding %@ failed: %@", path, reason);
        setError(error, decodeError(path, reason));
        return {};
    }
    // The recorded resolution is read through a second open of the same path, for the same index.
    applyResolution(result, ImageResolution::recordedDpi(path, readerFormat, index));
    return result;
}

QSize ImageSource::Data::pixels(int index) const
{
    if (index < 0 || index >= count)
        return {};
    // Image 0 comes from the cached header size; later images reopen the file. For in-memory
    // sources this is the only index that passes the count check.
    if (index == 0)
        return firstSize;
    const std::unique_ptr<QFile> file = RegularFile::openForReading(path);
    if (!file)
        return {};
    QImageReader reader(file.get(), readerFormat);
    return reader.jumpToImage(index) ? reader.size() : QSize();
}

QSizeF ImageSource::Data::points(int index) const
{
    if (path.isEmpty())
        return index == 0 ? imagePointSize : QSizeF();
    // For example, a 288 × 144 pixel image recorded at 144 dpi is 144 × 72 points; with no record,
    // pixels count as points.
    const QSize px = pixels(index);
    if (px.isEmpty())
        return {};
    const std::optional<QSizeF> dpi = ImageResolution::recordedDpi(path, readerFormat, index);
    if (!dpi)
        return QSizeF(px);
    return QSizeF(px.width() * 72.0 / dpi->width(), px.height() * 72.0 / dpi->height());
}

ImageSource::ImageSource(std::shared_ptr<const Data> data)
    : d(std::move(data))
{
}

ImageSource::~ImageSource() = default;

std::unique_ptr<ImageSource> ImageSource::createWithURL(const QUrl& fileURL)
{
    if (!fileURL.isLocalFile())
        return nullptr;
    const QString path = fileURL.toLocalFile();
    const std::unique_ptr<QFile> file = RegularFile::openForReading(path);
    // An empty file is turned away before any reader probes it.
    if (!file || file->size() == 0)
        return nullptr;

    QImageReader reader(file.get());
    reader.setDecideFormatFromContent(true);
    // Only a file no reader takes is checked for a PDF header, and the same open file is passed
    // on.
    if (!reader.canRead()) {
        if (looksLikePdf(*file))
            return createWithFirstPageOfPDF(*file, fileURL, nullptr);
        return nullptr;
    }
    auto data = std::make_shared<Data>();
    data->path = path;
    data->readerFormat = reader.format();
    data->type = typeForReaderFormat(data->readerFormat);
    if (data->type.isEmpty())
        return nullptr;
    data->firstSize = reader.size();
    // A header with no usable size makes the file unusable as a source.
    if (!data->firstSize.isValid() || data->firstSize.isEmpty())
        return nullptr;
    // Keeps count at least 1 when the reader reports 0 or a negative number.
    data->count = std::max(1, reader.imageCount());
    return std::unique_ptr<ImageSource>(new ImageSource(std::move(data)));
}

std::unique_ptr<ImageSource> ImageSource::createWithFirstPageOfPDF(const QUrl& fileURL, bool* documentOpened)
{
    // Reset before opening so that a non-local or unopenable URL also reports an unopened
    // document.
    if (documentOpened)
        *documentOpened = false;
    const std::unique_ptr<QFile> file = openLocalFile(fileURL);
    return file ? createWithFirstPageOfPDF(*file, fileURL, documentOpened) : nullptr;
}

std::unique_ptr<ImageSource> ImageSource::createWithFirstPageOfPDF(QFile& file, const QUrl& fileURL, bool* documentOpened)
{
    QPdfDocument document;
    const std::optional<QSizeF> size = loadFirstPage(document, file, documentOpened);
    if (!size)
        return nullptr;
    const QSizeF points = *size;
    // Checked in floating point first: a page may be wider than an int counts.
    const double pixelWidth = std::max(1.0, std::round(points.width()));
    const double pixelHeight = std::max(1.0, std::round(points.height()));
    // The limit is in megabytes, or INT_MAX bytes when none is set. For example, a 612 × 792 point
    // page becomes 612 × 792 pixels, 1,938,816 bytes at 4 bytes per pixel, which must fit. The
    // negated comparison also rejects a NaN product. A row of 4 bytes per pixel must fit an int.
    const double limit = allocationLimit() > 0 ? double(allocationLimit()) * 1024 * 1024 : double(INT_MAX);
    if (points.isEmpty() || !(pixelWidth * pixelHeight * 4 <= limit) || pixelWidth * 4 > INT_MAX || pixelHeight > INT_MAX)
        return nullptr;
    const QSize pixels{int(pixelWidth), int(pixelHeight)};
    PdfPageRenderer::Outcome outcome;
    QImage page = PdfPageRenderer::render(document, 0, pixels, &outcome);
    // Only timeouts and cancellation are logged; a null page for any reason still gives nullptr
    // below.
    if (outcome == PdfPageRenderer::Outcome::TimedOut)
        OVLogError("Drawing page 1 of %@ took longer than %@ seconds; it was stopped.", fileURL.toLocalFile(),
                   PdfPageRenderer::timeLimit());
    else if (outcome == PdfPageRenderer::Outcome::Cancelled)
        OVLogInfo("Drawing page 1 of %@ was stopped: the program is terminating.", fileURL.toLocalFile());
    if (page.isNull())
        return nullptr;
    // One pixel per point is 72 dpi. The unrounded point size is kept, so pointSize(0) can differ
    // slightly from the pixel size.
    applyResolution(page, QSizeF(72, 72));
    return createWithImage(page, kUTTypePDF, points);
}

std::optional<QSizeF> ImageSource::firstPagePointSizeOfPDF(const QUrl& fileURL, bool* documentOpened)
{
    if (documentOpened)
        *documentOpened = false;
    const std::unique_ptr<QFile> file = openLocalFile(fileURL);
    if (!file)
        return std::nullopt;
    // The file was made first, so it is destroyed after the document that reads from it.
    QPdfDocument document;
    return loadFirstPage(document, *file, documentOpened);
}

std::optional<QSizeF> ImageSource::firstImagePointSize(const QUrl& fileURL)
{
    // A PDF is measured without drawing it. The file opened for the probe is closed before
    // createWithURL opens the path again.
    if (const std::unique_ptr<QFile> file = openLocalFile(fileURL); file && isPdfRatherThanImage(*file)) {
        QPdfDocument document;
        return loadFirstPage(document, *file, nullptr);
    }
    const std::unique_ptr<ImageSource> source = createWithURL(fileURL);
    if (!source || source->count() < 1)
        return std::nullopt;
    return source->pointSize(0);
}

std::unique_ptr<ImageSource> ImageSource::createWithImage(const QImage& image, const QString& type, const QSizeF& pointSize)
{
    if (image.isNull())
        return nullptr;
    auto data = std::make_shared<Data>();
    data->type = type;
    data->image = image;
    data->firstSize = image.size();
    // An empty point size means one point per pixel.
    data->imagePointSize = pointSize.isEmpty() ? QSizeF(image.size()) : pointSize;
    return std::unique_ptr<ImageSource>(new ImageSource(std::move(data)));
}

QString ImageSource::type() const { return d->type; }
int ImageSource::count() const { return d->count; }
QUrl ImageSource::url() const { return d->path.isEmpty() ? QUrl() : QUrl::fromLocalFile(d->path); }
// Each call decodes anew; decoded pixels are not kept between calls.
QImage ImageSource::createImageAtIndex(int index, Error* error) const { return d->decode(index, error); }
QSize ImageSource::pixelSize(int index) const { return d->pixels(index); }
QSizeF ImageSource::pointSize(int index) const { return d->points(index); }

// The limit is static in QImageReader, so setting it affects every reader in the process and the
// PDF page size check in createWithFirstPageOfPDF.
int ImageSource::allocationLimit() { return QImageReader::allocationLimit(); }
void ImageSource::setAllocationLimit(int megabytes) { QImageReader::setAllocationLimit(megabytes); }
