#pragma once

#include "platform/base/Error.h"

#include <QImage>
#include <QIODevice>

// Writes one image as a baseline TIFF: 8-bit RGB, or RGBA with unassociated alpha when the
// image has transparent pixels, optionally LZW-compressed (Compression 5). Strips are encoded
// in parallel, which is what makes a Retina-size LZW TIFF cheap; the Qt TIFF plugin (libtiff)
// reads the result.
class TiffWriter {
public:
    static bool write(const QImage& image, QIODevice* device, bool lzw, Error* error = nullptr);
};
