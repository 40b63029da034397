/*
 * Builds a one-page PDF by hand around a single image, failing with an Error when the image is
 * null or there is no device. write flattens the pixels to 8-bit RGB rows and Flate-compresses
 * them. Only when some pixel is not fully opaque does it also build an 8-bit alpha plane. It then
 * streams numbered objects to the device: catalog, page tree, page, content stream, image and
 * optional soft mask. Each object's byte offset is recorded for the cross-reference table and the
 * trailer that close the file.
 */
#include "platform/images/PdfImageWriter.h"

#include <QList>

namespace {

// Fast Flate: screenshots are flat colours and compress well even at the quickest level.
constexpr int kFlateLevel = 1;

QByteArray flate(const QByteArray& raw)
{
    // qCompress gives a zlib stream behind a 4-byte length: the stream is what Flate wants.
    return qCompress(raw, kFlateLevel).mid(4);
}

QByteArray number(double v)
{
    QByteArray text = QByteArray::number(v, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

} // namespace

bool PdfImageWriter::write(const QImage& source, const QSizeF& pointSize, QIODevice* device, Error* error)
{
    if (source.isNull() || !device) {
        setError(error, Error(NSCocoaErrorDomain, NSFileWriteUnknownError, {{NSLocalizedFailureReasonErrorKey, QStringLiteral("No image to write as PDF.")}}));
        return false;
    }
    // Both kept formats hold one QRgb per pixel with straight alpha, which the qRed and qAlpha
    // reads below rely on. Any other format is converted, keeping an alpha channel if it had one.
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
        ? source
        : source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    QByteArray rgb(qsizetype(w) * h * 3, Qt::Uninitialized);
    bool transparent = false;
    uchar* d = reinterpret_cast<uchar*>(rgb.data());
    for (int y = 0; y < h; ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            *d++ = uchar(qRed(p[x]));
            *d++ = uchar(qGreen(p[x]));
            *d++ = uchar(qBlue(p[x]));
            // A single pixel that is not fully opaque is enough to add the soft mask.
            transparent = transparent || qAlpha(p[x]) != 255;
        }
    }
    const QByteArray pixels = flate(rgb);
    // Releases the raw RGB plane before the alpha pass, so the two uncompressed planes are never
    // held at the same time.
    rgb = QByteArray();
    QByteArray mask;
    if (transparent) {
        QByteArray alpha(qsizetype(w) * h, Qt::Uninitialized);
        uchar* a = reinterpret_cast<uchar*>(alpha.data());
        for (int y = 0; y < h; ++y) {
            const QRgb* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                *a++ = uchar(qAlpha(p[x]));
        }
        mask = flate(alpha);
    }

    // An empty point size falls back to one point per pixel, so an 800x600 image gives an 800 by
    // 600 point page.
    const QSizeF points = pointSize.isEmpty() ? QSizeF(w, h) : pointSize;
    const QByteArray pw = number(points.width()), ph = number(points.height());
    // Image space is the unit square, so scaling it by the page size in points makes the image
    // fill the MediaBox exactly.
    const QByteArray content = "q " + pw + " 0 0 " + ph + " 0 0 cm /Im0 Do Q\n";
    const QByteArray dims = "/Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h) + " /BitsPerComponent 8";
    // Object numbers are list positions plus one, which the fixed references rely on: 1 is the
    // catalog, 2 the page tree, 3 the page, 4 the content stream, 5 the image and 6 the optional
    // mask.
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph
            + "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>";
    objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
    objects << "<< /Type /XObject /Subtype /Image " + dims + " /ColorSpace /DeviceRGB /Filter /FlateDecode"
            + (transparent ? QByteArray(" /SMask 6 0 R") : QByteArray()) + " /Length " + QByteArray::number(pixels.size())
            + " >>\nstream\n" + pixels + "\nendstream";
    if (transparent)
        objects << "<< /Type /XObject /Subtype /Image " + dims + " /ColorSpace /DeviceGray /Filter /FlateDecode /Length "
                + QByteArray::number(mask.size()) + " >>\nstream\n" + mask + "\nendstream";

    // Entry 0 is the free head entry, so both the table count and /Size are objects.size() + 1: 6
    // without a mask and 7 with one. Every entry is exactly 20 bytes.
    QByteArray xref = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    qint64 at = 0;
    auto put = [&](const QByteArray& bytes) {
        if (device->write(bytes) != bytes.size())
            return false;
        at += bytes.size();
        return true;
    };
    bool ok = put(QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"));
    for (int i = 0; ok && i < objects.size(); ++i) {
        // The offset is taken before the "N 0 obj" line and zero-padded to the ten digits the
        // fixed-width table needs. Any short write turns ok false, which stops all later writes.
        xref += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
        ok = put(QByteArray::number(i + 1) + " 0 obj\n") && put(objects[i]) && put("\nendobj\n");
    }
    // startxref must give the byte offset of the "xref" keyword, which is the running offset just
    // after the last endobj.
    const qint64 xrefAt = at;
    ok = ok && put(xref)
        && put("trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
               + QByteArray::number(xrefAt) + "\n%%EOF\n");
    if (!ok)
        setError(error, Error(NSCocoaErrorDomain, NSFileWriteUnknownError, {{NSLocalizedFailureReasonErrorKey, QStringLiteral("Could not write the PDF data.")}}));
    return ok;
}
