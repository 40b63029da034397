/*
 * Turns the first image, or page 1 of a PDF, into a new file of another type, and measures it in
 * points. An Outcome reports the step that failed and the platform's error. A test hook, kept
 * behind a mutex, runs after the source is created and before the destination is.
 */
#include "core/ProcessorImageIO.h"

#include "platform/images/ImageDestination.h"
#include "platform/images/ImageSource.h"

#include <QMutex>

namespace ProcessorImageIO {
namespace {

QMutex& hookMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<void()>& hook()
{
    static std::function<void()> h;
    return h;
}

void runHook()
{
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // itself calls setAfterSourceCreatedHookForTesting does not block on the non-recursive mutex.
    std::function<void()> h;
    {
        QMutexLocker lock(&hookMutex());
        h = hook();
    }
    if (h)
        h();
}

} // namespace

void setAfterSourceCreatedHookForTesting(std::function<void()> h)
{
    QMutexLocker lock(&hookMutex());
    hook() = std::move(h);
}

Outcome convert(const QUrl& sourceURL, bool sourceIsPDF, const QUrl& destinationURL, const QString& destinationUti)
{
    Outcome outcome;
    std::unique_ptr<ImageSource> source;
    if (sourceIsPDF) {
        bool opened = false;
        source = ImageSource::createWithFirstPageOfPDF(sourceURL, &opened);
        // Only a PDF that gave no page records whether it opened; Processor logs the PDF failure
        // only when this value is set.
        if (!source)
            outcome.pdfDocumentOpened = opened;
    } else {
        source = ImageSource::createWithURL(sourceURL);
    }
    if (!source) {
        outcome.stage = Stage::NoSource;
        return outcome;
    }
    runHook();

    std::unique_ptr<ImageDestination> destination =
        ImageDestination::createWithURL(destinationURL, destinationUti, &outcome.error);
    if (!destination) {
        outcome.stage = Stage::NoDestination;
        return outcome;
    }
    // Cleared after a successful step, so that a later failure or the final success carries no
    // error left over from it.
    outcome.error = Error();

    QVariantMap properties;
    if (destinationUti == kUTTypeTIFF)
        properties.insert(kCGImagePropertyTIFFDictionary, QVariantMap{{kCGImagePropertyTIFFCompression, 5}});  // LZW
    destination->addImageFromSource(*source, 0, properties);
    if (!destination->finalize(&outcome.error)) {
        outcome.stage = Stage::FinalizeFailed;
        return outcome;
    }
    outcome.error = Error();
    return outcome;
}

std::optional<QSizeF> pointSize(const QUrl& url, bool isPDF, bool* pdfDocumentOpened)
{
    // A page's size never needs its drawing, which can take very long.
    if (isPDF)
        return ImageSource::firstPagePointSizeOfPDF(url, pdfDocumentOpened);
    return ImageSource::firstImagePointSize(url);
}

} // namespace ProcessorImageIO
