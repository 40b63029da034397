#pragma once

// Small image fixtures made in code. Also compiled into the conversion benchmark, so nothing
// here depends on the test framework.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tw::fixtures {

// A screenshot-like picture: flat panels, a title bar, rows of text, a gradient and a photo-like
// noisy patch, opaque (RGB32).
QImage screenshotLikeImage(const QSize& size);
// Four flat quadrants: red, green, blue, white (opaque).
QImage quadrantsImage(const QSize& size);

// Writes an image with Qt in `format` ("png", "jpeg", "bmp", "tiff", "gif" is not writable);
// `dpi` > 0 records that resolution.
bool writeImage(const QImage& image, const QString& path, const char* format, int dpi = 0);
QByteArray encodeImage(const QImage& image, const char* format, int dpi = 0);

// PNG bytes without the chunks of one type (e.g. "pHYs" for a PNG that records no resolution).
QByteArray withoutPngChunk(const QByteArray& png, const QByteArray& type);
// A valid PNG header claiming `size` followed by a tiny image data chunk.
QByteArray pngHeaderClaiming(const QSize& size);

// A PDF whose pages are flat colours, each page of the given size in points.
QByteArray pdfWithPages(const QList<QColor>& pageColours, const QSizeF& pointSize);
// A one-page PDF with an empty page whose media box is the given text ("0 0 612 792").
QByteArray pdfWithMediaBox(const QByteArray& mediaBox);
// A well-formed PDF document with an empty page tree.
QByteArray pdfWithoutPages();
// A small one-page PDF whose page draws a form object that draws the next one `repeats`
// times, `depth` levels deep: drawing it costs repeats^depth paths. The media box is
// 0 0 200 100.
QByteArray pdfWithNestedForms(int depth, int repeats);

// The first value of a TIFF tag of the first IFD (SHORT or LONG), or nothing.
std::optional<quint32> tiffTag(const QByteArray& tiff, quint16 tag);

// Largest absolute channel difference between two colours.
int colourDistance(QRgb a, QRgb b);

} // namespace tw::fixtures
