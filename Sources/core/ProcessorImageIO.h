#pragma once

#include "platform/base/Error.h"

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The pipeline's use of the image functions, kept in a unit of its own that sees only the
// platform's image types; Processor turns the outcomes into the program's errors and logs.
namespace ProcessorImageIO {

enum class Stage {
    Converted,
    NoSource,        // the source could not be read as an image
    NoDestination,   // the destination type is not writable or no temporary file could be made
    FinalizeFailed,  // writing or linking the converted file into place failed
};

struct Outcome {
    Stage stage = Stage::Converted;
    // For a PDF source that gave no page: whether the document opened at all.
    std::optional<bool> pdfDocumentOpened;
    // The platform's error of the failed step, when it gave one.
    Error error;
};

// Converts image 0 (page 1 of a PDF source) into a new file of type `destinationUti`; TIFF is
// written with LZW compression. The destination is never replaced.
Outcome convert(const QUrl& source, bool sourceIsPDF, const QUrl& destination, const QString& destinationUti);

// Page 1 of a PDF or image 0, in points; nothing when unreadable. For a PDF, whether the
// document opened goes to `pdfDocumentOpened`.
std::optional<QSizeF> pointSize(const QUrl& url, bool isPDF, bool* pdfDocumentOpened = nullptr);

// Tests make a file vanish or change between reading the header and writing the copy.
void setAfterSourceCreatedHookForTesting(std::function<void()> hook);

} // namespace ProcessorImageIO
