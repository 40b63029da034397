#pragma once

#include "platform/base/TypeIdentifiers.h"

#include "platform/base/Error.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QFile;

// Uniform type identifiers of the image types the programs read and write.

// The reading half of the Image I/O role: one image file (or a rendered PDF page) and its images.
// A file source reads only the header when made; pixels are decoded from the file on request,
// so a file that goes away in between makes decoding fail (as it should for a conversion).
// Sources are immutable and can be used from any thread.
class ImageSource {
public:
    // nullptr when the file cannot be read as an image: missing, empty, corrupt, unknown type.
    // A PDF file gives its rendered page 1 (see createWithFirstPageOfPDF).
    static std::unique_ptr<ImageSource> createWithURL(const QUrl& fileURL);
    // Page 1 of a PDF rendered at its size in points (1 px per point) as a one-image source.
    // nullptr when the document does not open (*documentOpened = false) or has no page 1
    // (*documentOpened = true).
    // The page is drawn by PdfPageRenderer, within its time limit; a page that takes longer
    // gives nullptr (*documentOpened = true) and an error line.
    static std::unique_ptr<ImageSource> createWithFirstPageOfPDF(const QUrl& fileURL, bool* documentOpened = nullptr);
    // The size of page 1 in points, read without drawing the page; nothing as above.
    static std::optional<QSizeF> firstPagePointSizeOfPDF(const QUrl& fileURL, bool* documentOpened = nullptr);
    // pointSize(0) of the source createWithURL would make, read without drawing a PDF page.
    static std::optional<QSizeF> firstImagePointSize(const QUrl& fileURL);
    // A one-image source over decoded pixels; `pointSize` empty means pixels at 72 dpi.
    static std::unique_ptr<ImageSource> createWithImage(const QImage& image, const QString& type,
                                                        const QSizeF& pointSize = {});

    ~ImageSource();

    QString type() const;
    int count() const;
    QUrl url() const; // empty for an in-memory source
    // Decodes image `index`; a null QImage on failure (truncated data, file gone, too large to
    // decode within the reader's allocation limit, …). The image's dots per metre are set from
    // the recorded resolution, 72 dpi when the file records none.
    QImage createImageAtIndex(int index, Error* error = nullptr) const;
    // From the header where the format allows; an empty size for a bad index.
    QSize pixelSize(int index = 0) const;
    // Pixels × 72 / recorded dpi; plain pixels when the file records none.
    QSizeF pointSize(int index = 0) const;

    // The reader's limit for one decoded image, in megabytes (QImageReader::allocationLimit).
    static int allocationLimit();
    static void setAllocationLimit(int megabytes);

    struct Data;
    std::shared_ptr<const Data> data() const { return d; }

private:
    friend class ImageDestination;
    explicit ImageSource(std::shared_ptr<const Data> data);
    // As above, from a PDF file already open for reading.
    static std::unique_ptr<ImageSource> createWithFirstPageOfPDF(QFile& file, const QUrl& fileURL, bool* documentOpened);
    std::shared_ptr<const Data> d;
};
