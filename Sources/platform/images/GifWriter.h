#pragma once

#include "platform/base/Error.h"

#include <QImage>
#include <QIODevice>

#include <cstddef>

// Writes one image as a GIF with giflib. Images of at most 256 colours keep their exact
// colours; others get a 256-colour median-cut palette over a 5-bit-per-channel histogram.
// Pixels are mapped and compressed one row at a time, so beyond the decoded image the encoder
// needs about 1 MB of histogram plus a few rows, whatever the image size. Pixels with alpha
// below 128 become the transparent colour.
class GifWriter {
public:
    struct Statistics {
        int paletteSize = 0;
        bool exactColours = false;
        bool transparent = false;
        std::size_t workingBytes = 0; // the encoder's own buffers (histogram, tables, rows)
    };

    static bool write(const QImage& image, QIODevice* device, Error* error = nullptr, Statistics* statistics = nullptr);
};
