/*
 * Reads the resolution an image records from its header, without decoding pixels, and converts
 * between dots per inch and dots per metre. recordedDpi opens the file and passes it, at position
 * 0, to one per-format reader. Each reader walks only the header structures it needs and gives up
 * on malformed data or past a loop limit. PNG and BMP store dots per metre, so their values go
 * through dpiFromDotsPerMeter.
 */
#include "platform/images/ImageResolution.h"

#include "platform/files/RegularFile.h"

#include <QFile>
#include <QtEndian>
#include <memory>

#include <cmath>

namespace ImageResolution {
namespace {

constexpr double kMetresPerInch = 0.0254;

// Rejects zero, negative, NaN (every comparison with NaN is false) and infinite values, so each
// reader gives a usable size or nothing.
std::optional<QSizeF> positive(double x, double y)
{
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QSizeF(x, y);
}

std::optional<QSizeF> pngDpi(QFile& f)
{
    if (f.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return std::nullopt;
    // pHYs comes before the image data; stop at the first IDAT.
    for (int chunks = 0; chunks < 1000; ++chunks) {
        const QByteArray head = f.read(8);
        if (head.size() != 8)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        const QByteArray type = head.mid(4, 4);
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        // pHYs data is X and Y pixels per unit as 32-bit big-endian numbers, then one unit byte. A
        // pHYs of any other length is skipped like any other chunk.
        if (type == "pHYs" && length == 9) {
            const QByteArray d = f.read(9);
            if (d.size() != 9 || d.at(8) != 1) // unit 1: metre; 0: aspect ratio only
                return std::nullopt;
            return positive(dpiFromDotsPerMeter(qFromBigEndian<quint32>(d.constData())),
                            dpiFromDotsPerMeter(qFromBigEndian<quint32>(d.constData() + 4)));
        }
        // Skips the chunk's data and its 4-byte CRC.
        if (!f.seek(f.pos() + qint64(length) + 4))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QSizeF> jpegDpi(QFile& f)
{
    if (f.read(2) != QByteArray("\xff\xd8", 2))
        return std::nullopt;
    for (int markers = 0; markers < 100; ++markers) {
        const QByteArray m = f.read(4);
        if (m.size() != 4 || quint8(m.at(0)) != 0xff)
            return std::nullopt;
        const quint8 marker = quint8(m.at(1));
        // The length counts its own two bytes, so the data is length - 2 bytes long.
        const quint16 length = qFromBigEndian<quint16>(m.constData() + 2);
        if (marker == 0xda || length < 2) // start of scan: no more headers
            return std::nullopt;
        // After "JFIF\0" come two version bytes, the units byte at 7, and 16-bit X and Y densities
        // at 8 and 10. Units 1 is per inch and 2 is per centimetre. An APP0 that is not JFIF ends
        // the search with nothing.
        if (marker == 0xe0 && length >= 16) {
            const QByteArray d = f.read(length - 2);
            if (d.size() < 12 || !d.startsWith(QByteArray("JFIF\0", 5)))
                return std::nullopt;
            const int units = quint8(d.at(7));
            const double x = qFromBigEndian<quint16>(d.constData() + 8);
            const double y = qFromBigEndian<quint16>(d.constData() + 10);
            if (units == 1)
                return positive(x, y);
            if (units == 2)
                return positive(x * 2.54, y * 2.54);
            return std::nullopt;
        }
        if (!f.seek(f.pos() + length - 2))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QSizeF> bmpDpi(QFile& f)
{
    const QByteArray h = f.read(46);
    // The 14-byte file header plus an info header of at least 40 bytes puts the signed pixels per
    // metre at 38 and 42. A negative value is turned away by positive.
    if (h.size() < 46 || !h.startsWith("BM") || qFromLittleEndian<quint32>(h.constData() + 14) < 40)
        return std::nullopt;
    return positive(dpiFromDotsPerMeter(qFromLittleEndian<qint32>(h.constData() + 38)),
                    dpiFromDotsPerMeter(qFromLittleEndian<qint32>(h.constData() + 42)));
}

std::optional<QSizeF> tiffDpi(QFile& f, int index)
{
    const QByteArray h = f.read(8);
    if (h.size() != 8)
        return std::nullopt;
    const bool le = h.startsWith("II");
    if (!le && !h.startsWith("MM"))
        return std::nullopt;
    auto u16 = [le](const char* p) { return le ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p); };
    auto u32 = [le](const char* p) { return le ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p); };
    if (u16(h.constData() + 2) != 42)
        return std::nullopt;
    quint32 ifd = u32(h.constData() + 4);
    // Follows next-directory offsets until directory `index` is reached. A zero offset, or more
    // than 1000 directories, gives nothing.
    for (int i = 0;; ++i) {
        if (ifd == 0 || !f.seek(ifd) || i > 1000)
            return std::nullopt;
        const QByteArray n = f.read(2);
        if (n.size() != 2)
            return std::nullopt;
        const int entries = u16(n.constData());
        const QByteArray table = f.read(qint64(entries) * 12 + 4);
        if (table.size() != entries * 12 + 4)
            return std::nullopt;
        if (i < index) {
            ifd = u32(table.constData() + entries * 12);
            continue;
        }
        // A RATIONAL is a 32-bit numerator and denominator stored at the entry's offset. A zero
        // denominator or a short read gives 0, which positive rejects.
        auto rational = [&](quint32 offset) -> double {
            if (!f.seek(offset))
                return 0;
            const QByteArray r = f.read(8);
            if (r.size() != 8 || u32(r.constData() + 4) == 0)
                return 0;
            return double(u32(r.constData())) / u32(r.constData() + 4);
        };
        double x = 0, y = 0;
        int unit = 2; // inches unless told otherwise
        for (int e = 0; e < entries; ++e) {
            const char* p = table.constData() + e * 12;
            const quint16 tag = u16(p);
            // Tags 282 and 283 are X and Y resolution, and 296 is the unit: 2 inches, 3
            // centimetres. A SHORT unit sits at the start of the value field in both byte orders.
            if (tag == 282)
                x = rational(u32(p + 8));
            else if (tag == 283)
                y = rational(u32(p + 8));
            else if (tag == 296)
                unit = u16(p + 8);
        }
        if (unit == 3)
            return positive(x * 2.54, y * 2.54);
        if (unit == 2)
            return positive(x, y);
        return std::nullopt;
    }
}

} // namespace

double dpiFromDotsPerMeter(double dotsPerMeter)
{
    // For example, 5669 dots per metre is 143.9926 dpi. That is 0.0074 from 144, within 0.0127, so
    // 144 is returned.
    const double dpi = dotsPerMeter * kMetresPerInch;
    const double whole = std::round(dpi);
    // One dot per metre is 0.0254 dpi; half of that is what rounding to whole dots loses.
    return std::fabs(dpi - whole) <= kMetresPerInch / 2 + 1e-9 ? whole : dpi;
}

int dotsPerMeterFromDpi(double dpi)
{
    // 72 dpi is 2834.65 dots per metre, stored as 2835; dpiFromDotsPerMeter turns 2835 (72.009
    // dpi) back into 72.
    return int(std::lround(dpi / kMetresPerInch));
}

std::optional<QSizeF> recordedDpi(const QString& path, const QByteArray& format, int index)
{
    const std::unique_ptr<QFile> file = RegularFile::openForReading(path);
    if (!file)
        return std::nullopt;
    QFile& f = *file;
    // Only TIFF honours `index`. For the other formats, images after the first have no recorded
    // resolution, and GIF or an unknown name gives nothing.
    if (format == "png")
        return index == 0 ? pngDpi(f) : std::nullopt;
    if (format == "jpeg" || format == "jpg")
        return index == 0 ? jpegDpi(f) : std::nullopt;
    if (format == "bmp")
        return index == 0 ? bmpDpi(f) : std::nullopt;
    if (format == "tiff" || format == "tif")
        return tiffDpi(f, index);
    return std::nullopt;
}

} // namespace ImageResolution
