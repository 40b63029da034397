#pragma once

#include "platform/base/Error.h"

#include <QImage>
#include <QIODevice>
#include <QSizeF>

// Writes one image as a one-page PDF whose page is the image's size in points. The pixels are
// embedded losslessly (8-bit RGB, Flate, with a soft mask for transparency), never as JPEG.
// Written directly rather than through QPdfWriter: a one-image page needs six objects, and
// QPdfWriter's slower Flate level doubled the time of a Retina screenshot conversion.
class PdfImageWriter {
public:
    static bool write(const QImage& image, const QSizeF& pointSize, QIODevice* device, Error* error = nullptr);
};
