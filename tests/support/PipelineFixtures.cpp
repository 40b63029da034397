/*
 * Builds small real files for pipeline tests: PNGs with or without a resolution chunk, a painted
 * one-page PDF, and a page-less PDF assembled by hand. Other helpers read and write a preferences
 * domain, place a file or trickle it into a folder, list a folder's entries and sniff a file's
 * format from its first bytes. Most writes go through writeFile, which creates missing parent
 * folders; writePDF and writeSlowly open their files themselves.
 */
#include "support/PipelineFixtures.h"

#include "platform/settings/Preferences.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>
#include <QtEndian>

namespace tw::test {

namespace {

// The PNG without its pHYs chunk (Qt always writes one).
QByteArray withoutPhysicalSize(const QByteArray& png)
{
    // Keeps the 8-byte PNG signature, then walks the chunks: each has a 4-byte big-endian length,
    // a 4-byte type, its data and a 4-byte CRC, so it spans 12 plus length bytes.
    QByteArray out = png.left(8);
    qsizetype at = 8;
    // The loop stops once fewer than 12 bytes remain, so a trailing fragment that size is dropped
    // rather than copied.
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        const qsizetype chunk = 12 + qsizetype(length);
        if (type != "pHYs")
            out += png.mid(at, chunk);
        at += chunk;
    }
    return out;
}

} // namespace

bool writePNG(const QString& path, int width, int height, int dpi)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200));
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::red);
    if (dpi > 0) {
        // A PNG records pixels per metre, so 72 dpi becomes 72 / 0.0254 = 2834.6, rounded to 2835.
        const int dpm = qRound(dpi / 0.0254);
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    // With dpi 0 the file must record no resolution at all, so the chunk is stripped from the
    // encoded bytes.
    return writeFile(path, dpi > 0 ? bytes : withoutPhysicalSize(bytes));
}

bool writePDF(const QString& path, const QSizeF& points)
{
    // The parent folder is made here because this function does not write through writeFile.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    // Zero margins make writer.width() and height() span the whole page, so the blue rectangle
    // covers exactly its top-left quarter.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    painter.fillRect(QRectF(0, 0, writer.width() / 2.0, writer.height() / 2.0), Qt::blue);
    painter.drawText(QPointF(20, 40), QStringLiteral("page 1"));
    // end() finishes the PDF, and its result becomes this function's result.
    return painter.end();
}

bool writePDFWithoutPages(const QString& path)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QByteArray objects[] = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n",
    };
    for (const QByteArray& object : objects) {
        // Each object's byte offset is taken before the object is appended, because the
        // cross-reference table needs it.
        offsets << pdf.size();
        pdf += object;
    }
    const qsizetype xref = pdf.size();
    // The table covers objects 0 to 2, with entry 0 as the free list head. Every entry is exactly
    // 20 bytes: a ten-digit offset, a five-digit generation, a type letter, and spaces and a
    // two-byte line end.
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // startxref holds the offset of the xref keyword, taken before the table was appended.
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return writeFile(path, pdf);
}

QVariant storedValue(const QString& key, const QString& domain)
{
    // Parses the domain's file straight from disk rather than asking Preferences. A missing file
    // or key gives an invalid QVariant.
    const QVariant all = PropertyList::fromData(readFile(Preferences::domainPath(domain)));
    return all.toMap().value(key);
}

void storeValue(const QString& key, const QVariant& value, const QString& domain)
{
    Preferences::setAppValue(key, value, domain);
    // The synchronize call comes at once, so the value is meant to reach the file before this
    // returns.
    Preferences::appSynchronize(domain);
}

QString placeScreenshot(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // The temporary name starts with a dot. A failed write or rename gives an empty string, and
    // QFile::rename also fails when the final name already exists.
    const QString hidden = folder + "/." + name + "-tmp";
    const QString final = folder + "/" + name;
    if (!writeFile(hidden, bytes) || !QFile::rename(hidden, final))
        return {};
    return final;
}

bool writeSlowly(const QString& path, const QByteArray& bytes, int pieces, int pauseMs,
                 const std::function<void(int piecesWritten)>& whileOpen)
{
    QFile file(path);
    // Unbuffered writes let each piece reach the file as it is written, so a reader sees the file
    // grow between pauses.
    if (pieces < 1 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    // Ceiling division: 10 bytes in 3 pieces gives pieces of 4, 4 and 2. With more pieces than
    // bytes, the later pieces are empty and still count as written.
    const qsizetype pieceSize = (bytes.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i) {
        const QByteArray piece = bytes.mid(i * pieceSize, pieceSize);
        if (file.write(piece) != piece.size())
            return false;
        if (whileOpen)
            whileOpen(i + 1);
        if (i + 1 < pieces)
            QThread::msleep(pauseMs);
    }
    file.close();
    return true;
}

QStringList folderEntries(const QString& folder)
{
    // Hidden and system entries are kept so leftover temporary files show up, and sorting makes
    // the list independent of directory order.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QString sniffImageType(const QString& path)
{
    // Only magic numbers in the first 8 bytes are compared, so an unreadable or unknown file gives
    // an empty string.
    const QByteArray head = readFile(path).left(8);
    if (head.startsWith("\x89PNG"))
        return QStringLiteral("png");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (head.startsWith("II*") || head.startsWith("MM\0*"))
        return QStringLiteral("tiff");
    if (head.startsWith("GIF8"))
        return QStringLiteral("gif");
    if (head.startsWith("BM"))
        return QStringLiteral("bmp");
    if (head.startsWith("%PDF"))
        return QStringLiteral("pdf");
    return {};
}

} // namespace tw::test
