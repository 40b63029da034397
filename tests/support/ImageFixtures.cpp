/*
 * Produces image and document fixtures in memory for conversion tests and a benchmark. It draws a
 * screenshot-like scene and four flat quadrants, and encodes them at a chosen resolution. It also
 * hand-builds byte streams: PNG files with a chunk removed or a header claiming more than it
 * holds, and small PDFs assembled object by object. tiffTag and colourDistance read results back.
 * The PNG helpers checksum chunks with their own CRC-32, and the PDF helpers share one assembler
 * that numbers objects from 1 and records offsets for the cross-reference table.
 */
#include "ImageFixtures.h" // relative: also compiled into the conversion benchmark

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <cstdlib>

namespace tw::fixtures {
namespace {

// The CRC-32 used by PNG chunks; the 256-entry table is filled on the first call and reused after.
quint32 crc32(const QByteArray& data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    // The register starts at all ones and is inverted at the end, as the standard requires, so
    // empty data returns 0.
    quint32 c = 0xffffffffu;
    for (char byte : data)
        c = table[(c ^ quint8(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// PNG stores lengths and checksums as big-endian four-byte values, so 13 becomes 00 00 00 0d.
QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// A chunk is the length of its data only, the type, the data, then a CRC over type and data but
// not the length.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// Writes PDF objects and the cross-reference table by hand.
QByteArray assemblePdf(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is written, because the cross-reference table
        // must point at where "n 0 obj" begins. Objects are numbered from 1 in list order, so
        // callers refer to the first as 1 0 R.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the free-list head, so the table and /Size count one more than the objects; three
    // objects give "0 4" and /Size 4.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // /Root 1 0 R makes the first object the catalog, and startxref gives the byte offset of the
    // xref table.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

// Draws a fixed scene scaled to `size`, mixing flat areas, a gradient, text and a noisy patch so
// that encoders meet both easy and hard content.
QImage screenshotLikeImage(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter p(&image);
    const int w = size.width(), h = size.height();
    // Menu bar and a window with a title bar and a sidebar.
    p.fillRect(0, 0, w, h / 40 + 1, QColor(246, 246, 246));
    const QRect window(w / 10, h / 10, w * 7 / 10, h * 7 / 10);
    p.fillRect(window, Qt::white);
    p.fillRect(window.x(), window.y(), window.width(), h / 30 + 1, QColor(222, 222, 222));
    p.fillRect(window.x(), window.y() + h / 30, window.width() / 5, window.height() - h / 30, QColor(232, 238, 246));
    // Three 12-pixel squares at fixed pixel offsets 22 apart, whatever the image size.
    for (int i = 0; i < 3; ++i)
        p.fillRect(window.x() + 10 + i * 22, window.y() + 6, 12, 12, QColor(i == 0 ? 0xff5f57 : i == 1 ? 0xfebc2e : 0x28c840));
    // A gradient banner.
    QLinearGradient gradient(window.topLeft(), window.topRight());
    gradient.setColorAt(0, QColor(40, 90, 200));
    gradient.setColorAt(1, QColor(200, 60, 140));
    p.fillRect(window.x() + window.width() / 5, window.y() + h / 30, window.width() * 4 / 5, h / 12, gradient);
    // Rows of text.
    QFont font = p.font();
    font.setPixelSize(std::max(8, h / 70));
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    const int lineHeight = font.pixelSize() * 3 / 2;
    // Text rows start below the banner and stop a line short of the window bottom; the y value in
    // each row makes every line differ.
    for (int y = window.y() + h / 30 + h / 12 + lineHeight; y < window.bottom() - lineHeight; y += lineHeight)
        p.drawText(window.x() + window.width() / 5 + 16, y,
                   QStringLiteral("Quarterly figures %1 — the quick brown fox jumps over the lazy dog 0123456789").arg(y));
    p.setPen(QColor(60, 60, 90));
    for (int y = window.y() + h / 15; y < window.bottom(); y += lineHeight * 2)
        p.drawText(window.x() + 12, y, QStringLiteral("Folder %1").arg(y % 97));
    p.end();
    // A photo-like patch (a desktop picture peeking out): smooth colour with noise.
    QRandomGenerator rng(42);
    const QRect patch(w * 82 / 100, h * 5 / 100, w * 16 / 100, h * 30 / 100);
    for (int y = patch.top(); y <= patch.bottom(); ++y) {
        // Pixels are written straight into the scan lines after the painter has ended;
        // Format_RGB32 stores one QRgb per pixel.
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = patch.left(); x <= patch.right(); ++x) {
            // Noise in -12..11 is added to a gradient across the patch, and clamping keeps each
            // channel within 0..255.
            const int n = int(rng.bounded(24)) - 12;
            line[x] = qRgb(std::clamp(80 + (x - patch.left()) * 120 / patch.width() + n, 0, 255),
                           std::clamp(140 + (y - patch.top()) * 80 / patch.height() + n, 0, 255),
                           std::clamp(190 - (x - patch.left()) * 60 / patch.width() + n, 0, 255));
        }
    }
    return image;
}

// Odd sizes give the right and bottom quadrants the extra pixel, so width 5 gives 2 red columns
// and 3 green ones.
QImage quadrantsImage(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    const int hw = size.width() / 2, hh = size.height() / 2;
    QPainter p(&image);
    p.fillRect(0, 0, hw, hh, QColor(255, 0, 0));
    p.fillRect(hw, 0, size.width() - hw, hh, QColor(0, 255, 0));
    p.fillRect(0, hh, hw, size.height() - hh, QColor(0, 0, 255));
    p.fillRect(hw, hh, size.width() - hw, size.height() - hh, QColor(255, 255, 255));
    return image;
}

QByteArray encodeImage(const QImage& source, const char* format, int dpi)
{
    QImage image = source;
    // Dots per metre come from dots per inch: 72 / 0.0254 = 2834.6, rounded to 2835. A dpi of 0 or
    // below keeps the source's values.
    if (dpi > 0) {
        image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // An unknown format or a failed write gives an empty array, which writeImage treats as
    // failure.
    if (!writer.write(image))
        return {};
    return bytes;
}

bool writeImage(const QImage& image, const QString& path, const char* format, int dpi)
{
    const QByteArray bytes = encodeImage(image, format, dpi);
    QFile f(path);
    // The file is not opened when encoding failed, so no empty file is left behind.
    return !bytes.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray withoutPngChunk(const QByteArray& png, const QByteArray& type)
{
    // The first 8 bytes are the PNG signature and are kept as they are.
    QByteArray out = png.left(8);
    qsizetype at = 8;
    // Each chunk is 12 bytes of length, type and CRC plus its data. Chunks of `type` are skipped
    // and every other one is copied unchanged, so their CRCs stay valid. A tail shorter than 12
    // bytes after the last chunk is dropped.
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const qsizetype total = 12 + qsizetype(length);
        if (png.mid(at + 4, 4) != type)
            out += png.mid(at, total);
        at += total;
    }
    return out;
}

QByteArray pngHeaderClaiming(const QSize& size)
{
    // IHDR begins with width and height as big-endian 32-bit values, so any size can be claimed.
    QByteArray ihdr = be32(quint32(size.width())) + be32(quint32(size.height()));
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    // A zlib stream of a few zero bytes: far too little data for the claimed size.
    const QByteArray idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
    // Every chunk carries a correct CRC, so the file differs from a valid one in how little image
    // data it holds.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", {});
}

QByteArray pdfWithPages(const QList<QColor>& pageColours, const QSizeF& pointSize)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        // At 72 dpi one device unit is one point, so the page rectangle can be filled in points
        // directly.
        pdf.setResolution(72);
        pdf.setPageLayout(QPageLayout(QPageSize(pointSize, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
        QPainter p(&pdf);
        for (int i = 0; i < pageColours.size(); ++i) {
            if (i > 0)
                pdf.newPage();
            p.fillRect(QRectF(QPointF(0, 0), pointSize), pageColours[i]);
        }
    }
    return bytes;
}

QByteArray pdfWithMediaBox(const QByteArray& mediaBox)
{
    // Objects 1 to 3 are the catalog, the page tree and a single page; the media box text is
    // inserted as given, so tests can pass odd or malformed boxes.
    return assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] >>"});
}

QByteArray pdfWithNestedForms(int depth, int repeats)
{
    auto stream = [](const QByteArray& dictionary, const QByteArray& content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
            + "\nendstream";
    };
    // Objects 1-3: catalog, pages, page; 4: page content; 5..: the forms, the last one a square.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                              "/Resources << /XObject << /F 5 0 R >> >> >>",
                              stream("", "/F Do")};
    const QByteArray formDictionary = "/Type /XObject /Subtype /Form /BBox [0 0 200 100]";
    // Form 5 + level draws form 6 + level `repeats` times, each scaled by 0.9 and shifted by i %
    // 7, and the form after the loop is the square. Drawing therefore fans out to repeats^depth
    // squares: depth 2 with repeats 3 makes forms 5 and 6 repeat and form 7 the square, drawn 9
    // times.
    for (int level = 0; level < depth; ++level) {
        QByteArray content;
        for (int i = 0; i < repeats; ++i)
            content += "q 0.9 0 0 0.9 " + QByteArray::number(i % 7) + " 1 cm /F Do Q\n";
        objects << stream(formDictionary + " /Resources << /XObject << /F " + QByteArray::number(6 + level) + " 0 R >> >>",
                          content);
    }
    objects << stream(formDictionary, "0.2 0.4 0.8 rg 10 10 20 20 re f");
    return assemblePdf(objects);
}

QByteArray pdfWithoutPages()
{
    // A page tree with no kids and a count of 0, so the document has a catalog but no page.
    return assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

std::optional<quint32> tiffTag(const QByteArray& tiff, quint16 tag)
{
    if (tiff.size() < 8)
        return std::nullopt;
    // Byte order is read from the header: "II" means little-endian, and anything else is read as
    // big-endian.
    const bool le = tiff.startsWith("II");
    auto u16 = [&](qsizetype at) { return le ? qFromLittleEndian<quint16>(tiff.constData() + at) : qFromBigEndian<quint16>(tiff.constData() + at); };
    auto u32 = [&](qsizetype at) { return le ? qFromLittleEndian<quint32>(tiff.constData() + at) : qFromBigEndian<quint32>(tiff.constData() + at); };
    // The offset of the first directory is at byte 4, and only that first directory is searched.
    const quint32 ifd = u32(4);
    if (ifd + 2 > quint32(tiff.size()))
        return std::nullopt;
    const int entries = u16(ifd);
    for (int e = 0; e < entries; ++e) {
        // Entries are 12 bytes each after a 2-byte count, so the third entry of a directory at 8
        // starts at 8 + 2 + 24 = 34.
        const qsizetype at = ifd + 2 + e * 12;
        if (at + 12 > tiff.size())
            return std::nullopt;
        if (u16(at) != tag)
            continue;
        const quint16 type = u16(at + 2);
        // Type 3 (SHORT) keeps its value in the first two bytes of the value field; other types
        // are read as 32 bits there.
        return type == 3 ? quint32(u16(at + 8)) : u32(at + 8);
    }
    return std::nullopt;
}

int colourDistance(QRgb a, QRgb b)
{
    // The largest per-channel difference, ignoring alpha; (10,200,30) against (20,190,60) gives
    // 30.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace tw::fixtures
