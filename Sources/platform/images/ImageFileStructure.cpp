#include "platform/images/ImageFileStructure.h"

#include "platform/files/RegularFile.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

namespace {

// Reads at given offsets of an open file, which keeps its size from the moment it was opened:
// bytes a writer appends meanwhile are looked at the next time.
class FileBytes {
public:
    explicit FileBytes(QFile& file) : m_file(file), m_size(file.size()) {}
    qint64 size() const { return m_size; }
    QFile& file() const { return m_file; }
    // `length` bytes at `at`, or an empty array when they are not all within the file.
    QByteArray at(qint64 at, qint64 length) const
    {
        if (at < 0 || length <= 0 || length > m_size || at > m_size - length)
            return {};
        QByteArray bytes(length, Qt::Uninitialized);
        for (qint64 done = 0; done < length;) {
            const ssize_t n = ::pread(m_file.handle(), bytes.data() + done, size_t(length - done), at + done);
            if (n <= 0)
                return {};
            done += n;
        }
        return bytes;
    }

private:
    QFile& m_file;
    const qint64 m_size;
};

quint32 bigEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

quint32 littleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The chunks from the header on, by their lengths, to a whole IEND chunk.
bool pngReachesItsEnd(const FileBytes& file)
{
    for (qint64 at = 8; at <= file.size() - 12;) {
        const QByteArray header = file.at(at, 8); // length and type
        if (header.isEmpty())
            return false;
        const qint64 length = bigEndian(header, 0, 4);
        if (length > 0x7FFFFFFF || (at == 8 && header.mid(4) != "IHDR"))
            return false; // no PNG
        const qint64 end = at + 12 + length; // with the chunk's CRC
        if (end > file.size())
            return false;
        if (header.mid(4) == "IEND")
            return true;
        at = end;
    }
    return false;
}

// The marker segments by their lengths to the first scan, then the end marker after it. Within
// the entropy-coded data an FF byte is followed only by 00 or a restart marker, so FF D9 there
// is the end, whatever follows it; it is looked for in the file's last bytes only.
bool jpegReachesItsEnd(const FileBytes& file)
{
    constexpr qint64 kTail = 64 * 1024;
    qint64 at = 2;
    qint64 scanData = -1;
    while (scanData < 0) {
        QByteArray marker = file.at(at, 2);
        if (marker.isEmpty() || quint8(marker.at(0)) != 0xFF)
            return false;
        const int code = quint8(marker.at(1));
        if (code == 0xFF) { // fill bytes before a marker
            ++at;
            continue;
        }
        at += 2;
        if (code == 0xD9)
            return true; // an end with no image before it: whole, if of no use
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // markers without a segment
        const QByteArray length = file.at(at, 2);
        if (length.isEmpty() || bigEndian(length, 0, 2) < 2)
            return false;
        at += bigEndian(length, 0, 2);
        if (code == 0xDA)
            scanData = at;
    }
    const qint64 tailStart = std::max(scanData, file.size() - kTail);
    return file.at(tailStart, file.size() - tailStart).contains(QByteArray("\xFF\xD9", 2));
}

// Walks the blocks of a GIF to its trailer; false when the file ends first.
bool gifReachesItsTrailer(QIODevice& file)
{
    const auto readByte = [&file](int* value) {
        char c = 0;
        if (!file.getChar(&c))
            return false;
        *value = quint8(c);
        return true;
    };
    // A skip past the end is seen at the next read: a whole file ends with its trailer's read.
    const auto skipSubBlocks = [&] {
        for (int length = 0; readByte(&length);) {
            if (length == 0)
                return true;
            file.skip(length);
        }
        return false;
    };
    if (!file.seek(0))
        return false;
    const QByteArray screen = file.read(13); // the header and the logical screen descriptor
    if (screen.size() < 13)
        return false;
    if (quint8(screen.at(10)) & 0x80)
        file.skip(3 << ((quint8(screen.at(10)) & 7) + 1)); // the global colour table
    for (int introducer = 0; readByte(&introducer);) {
        switch (introducer) {
        case 0x3B: // the trailer
            return true;
        case 0x21: // an extension: its label, then sub-blocks
            if (file.skip(1) != 1 || !skipSubBlocks())
                return false;
            break;
        case 0x2C: { // an image: descriptor, local colour table, LZW code size, sub-blocks
            const QByteArray descriptor = file.read(9);
            if (descriptor.size() < 9)
                return false;
            const int packed = quint8(descriptor.at(8));
            if (packed & 0x80)
                file.skip(3 << ((packed & 7) + 1));
            if (file.skip(1) != 1 || !skipSubBlocks())
                return false;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Whether the file holds as many bytes as its headers say: for uncompressed pixels where
// they start plus their rows, else the header's file size.
bool bmpHoldsItsPixels(const FileBytes& file)
{
    const QByteArray header = file.at(0, std::min<qint64>(54, file.size()));
    if (header.size() < 26)
        return false;
    qint64 needed = littleEndian(header, 2, 4);
    const qint64 pixelsAt = littleEndian(header, 10, 4);
    const quint32 infoSize = littleEndian(header, 14, 4);
    qint64 width = 0;
    qint64 height = 0;
    qint64 bitsPerPixel = 0;
    quint32 compression = 0;
    if (infoSize == 12) { // the OS/2 core header
        width = littleEndian(header, 18, 2);
        height = qint16(littleEndian(header, 20, 2));
        bitsPerPixel = littleEndian(header, 24, 2);
    } else if (infoSize >= 40 && header.size() >= 34) {
        width = qint32(littleEndian(header, 18, 4));
        height = qint32(littleEndian(header, 22, 4));
        bitsPerPixel = littleEndian(header, 28, 2);
        compression = littleEndian(header, 30, 4);
    }
    // Uncompressed, with bit fields, with alpha bit fields; run-length rows have no fixed size.
    if (compression == 0 || compression == 3 || compression == 6) {
        const qint64 rowBytes = (std::abs(width) * bitsPerPixel + 31) / 32 * 4;
        needed = pixelsAt + rowBytes * std::abs(height);
    }
    return file.size() >= needed;
}

// Every directory of a TIFF, the values it points to and the strips or tiles it names lie
// within the file. Writers put the directory before or after the pixels, so both are looked at.
bool tiffHoldsItsDirectories(const FileBytes& file)
{
    const QByteArray header = file.at(0, 8);
    const bool little = header.startsWith("II");
    const auto number = [little](const QByteArray& bytes, qsizetype at, int size) {
        return little ? littleEndian(bytes, at, size) : bigEndian(bytes, at, size);
    };
    if (header.isEmpty() || number(header, 2, 2) != 42)
        return false; // a BigTIFF too: not looked into
    // The size of one value of each field type, 0 for a type unknown here.
    const auto typeSize = [](quint32 type) -> qint64 {
        static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < std::size(sizes) ? sizes[type] : 0;
    };
    constexpr int kMaximumDirectories = 1024; // a chain that loops ends here, not whole
    // Extents of more pieces than this are only known to lie within the file, not each looked at.
    constexpr qint64 kMaximumExtentBytes = 1024 * 1024;
    qint64 directory = number(header, 4, 4);
    if (directory == 0)
        return false;
    for (int count = 0; directory != 0; ++count) {
        if (count == kMaximumDirectories)
            return false;
        const QByteArray entryCount = file.at(directory, 2);
        if (entryCount.isEmpty())
            return false;
        const qint64 entries = number(entryCount, 0, 2);
        const QByteArray table = file.at(directory + 2, entries * 12 + 4); // with the next offset
        if (table.isEmpty())
            return false;
        // The extents of the pixels: offsets and byte counts, each an array of one type.
        QByteArray extents[2];
        qint64 extentSize[2] = {0, 0};
        for (qint64 i = 0; i < entries; ++i) {
            const qint64 e = i * 12;
            const quint32 tag = number(table, e, 2);
            const qint64 size = typeSize(number(table, e + 2, 2));
            const qint64 values = number(table, e + 4, 4);
            const qint64 bytes = size * values;
            const qint64 valuesAt = number(table, e + 8, 4);
            if (bytes > 4 && valuesAt + bytes > file.size())
                return false; // its values lie past the end
            const int which = (tag == 273 || tag == 324) ? 0 : (tag == 279 || tag == 325) ? 1 : -1;
            if (which < 0 || (size != 2 && size != 4) || bytes > kMaximumExtentBytes)
                continue;
            extents[which] = bytes > 4 ? file.at(valuesAt, bytes) : table.mid(e + 8, bytes);
            extentSize[which] = size;
        }
        if (extentSize[0] && extentSize[1]) {
            const qint64 pieces = std::min(extents[0].size() / extentSize[0], extents[1].size() / extentSize[1]);
            for (qint64 p = 0; p < pieces; ++p) {
                const qint64 offset = number(extents[0], p * extentSize[0], int(extentSize[0]));
                const qint64 length = number(extents[1], p * extentSize[1], int(extentSize[1]));
                if (offset + length > file.size())
                    return false;
            }
        }
        directory = number(table, entries * 12, 4);
    }
    return true;
}

// A header within the first kilobyte and an end-of-file marker within the last, where readers
// look for them.
bool pdfReachesItsEnd(const FileBytes& file)
{
    constexpr qint64 kWindow = 1024;
    const qint64 head = std::min(kWindow, file.size());
    const qint64 tailStart = std::max<qint64>(0, file.size() - kWindow);
    return file.at(0, head).contains("%PDF-") && file.at(tailStart, file.size() - tailStart).contains("%%EOF");
}

} // namespace

bool ImageFileStructure::isWhole(const QString& path)
{
    const std::unique_ptr<QFile> opened = RegularFile::openForReading(path);
    if (!opened)
        return false;
    const FileBytes file(*opened);
    const QByteArray magic = file.at(0, std::min<qint64>(8, file.size()));
    if (magic.startsWith("\x89PNG\r\n\x1A\n"))
        return pngReachesItsEnd(file);
    if (magic.startsWith("\xFF\xD8\xFF"))
        return jpegReachesItsEnd(file);
    if (magic.startsWith("GIF87a") || magic.startsWith("GIF89a"))
        return gifReachesItsTrailer(file.file());
    if (magic.startsWith("BM"))
        return bmpHoldsItsPixels(file);
    if (magic.startsWith("II") || magic.startsWith("MM"))
        return tiffHoldsItsDirectories(file);
    return !magic.isEmpty() && pdfReachesItsEnd(file);
}
