#pragma once

#include <QString>

// Whether an image file has all of itself yet, told from its format's own structure and not by
// decoding it: PNG's chunks walked to IEND, a JPEG's end marker after its first scan, a GIF's
// blocks walked to the trailer, a BMP's pixels as long as its header says, a TIFF whose
// directories and strips lie within the file, a PDF's "%%EOF". It reads the headers and
// lengths the format keeps, never the pixels, so a look costs about the same for any image
// size. Bytes after the format's end (some writers append data) leave a file whole.
//
// A file that is whole by its structure may still fail to decode: that is for whoever reads
// it to tell. A file of no format listed here is never whole.
class ImageFileStructure {
public:
    // False too for a missing or empty file, and for anything but a regular file (opened so
    // that a FIFO or device cannot block).
    static bool isWhole(const QString& path);
};
