#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <optional>

// The resolution an image file records, read from its header without decoding pixels
// (PNG pHYs, JPEG JFIF density, BMP header, TIFF resolution tags; GIF records none).
namespace ImageResolution {

// Dots per inch of image `index`, or nothing when the file records none.
// `format` is the reader's format name ("png", "jpeg", "bmp", "tiff", "gif").
std::optional<QSizeF> recordedDpi(const QString& path, const QByteArray& format, int index = 0);

// Whole dots per inch when the value is what an integral dpi becomes after storage as whole
// dots per metre (144 dpi is stored as 5669 dots per metre, 143.9926 dpi); otherwise as is.
double dpiFromDotsPerMeter(double dotsPerMeter);
int dotsPerMeterFromDpi(double dpi);

} // namespace ImageResolution
