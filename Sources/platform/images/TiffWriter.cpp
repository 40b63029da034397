/*
 * Writes an image as a little-endian baseline TIFF. write normalises the pixels to 32-bit QRgb and
 * keeps four samples only when some pixel is not opaque; otherwise it keeps three. It cuts the
 * image into strips of about 256 KB. Each strip is packed into interleaved bytes and, when LZW is
 * on, encoded by its own LzwEncoder, with strips shared out over worker threads. The file is then
 * laid out as the 8-byte header, the strips, the tag directory and the values too long to sit
 * inside it. Every offset in that layout depends on the encoded strip sizes.
 */
#include "platform/images/TiffWriter.h"

#include "platform/images/ImageResolution.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// TIFF LZW as libtiff writes it: MSB-first codes of 9 to 12 bits, a Clear code first and
// whenever the table fills, and the code width growing one code "early".
class LzwEncoder {
public:
    explicit LzwEncoder(QByteArray* out)
        : m_out(out)
    {
        // Slots are never cleared. reset() increments m_generation instead, and a slot counts as
        // empty unless its generation matches.
        m_slots.resize(kHashSize);
    }

    void encode(const uchar* data, qsizetype size)
    {
        if (size <= 0)
            return;
        reset();
        put(kClear);
        int ent = data[0];
        for (qsizetype i = 1; i < size; ++i) {
            const int c = data[i];
            // The key joins the current prefix code, at most 12 bits, with the next byte: prefix
            // 65 and byte 66 give 0x4142. A single byte's code is the byte itself.
            const quint32 key = (quint32(ent) << 8) | quint32(c);
            // Multiplicative hashing keeps the top 14 bits as the slot, and collisions probe
            // linearly. At most 3836 codes (258 to 4093) are added per generation, far below the
            // 16384 slots, so a probe always reaches an empty slot.
            quint32 h = (key * 2654435761u) >> (32 - kHashBits);
            int found = -1;
            for (;;) {
                Slot& s = m_slots[h];
                if (s.generation != m_generation)
                    break;
                if (s.key == key) {
                    found = s.code;
                    break;
                }
                h = (h + 1) & (kHashSize - 1);
            }
            if (found >= 0) {
                ent = found;
                continue;
            }
            put(ent);
            ent = c;
            m_slots[h] = {key, quint16(m_free), m_generation};
            ++m_free;
            // Adding code 4093 makes m_free 4094. At that point Clear is sent and the table
            // restarts at 9 bits.
            if (m_free == kCodeMax - 1) {
                put(kClear);
                reset();
            } else if (m_free > m_maxCode) {
                // Once code 511 is assigned, m_free becomes 512 and codes widen to 10 bits, while
                // every code still fits in 9. This is the one-code-early change.
                ++m_bits;
                m_maxCode = (1 << m_bits) - 1;
            }
        }
        put(ent);
        // The decoder adds one more entry on reading the last code; the end code must match that width.
        if (m_free + 1 == kCodeMax - 1) {
            put(kClear);
            m_bits = 9;
        } else if (m_free + 1 > m_maxCode) {
            ++m_bits;
        }
        put(kEnd);
        if (m_pending > 0)
            m_out->append(char(m_accumulator << (8 - m_pending)));
        m_pending = 0;
    }

private:
    static constexpr int kClear = 256, kEnd = 257, kFirst = 258, kCodeMax = 4095;
    static constexpr int kHashBits = 14, kHashSize = 1 << kHashBits;
    struct Slot {
        quint32 key = 0;
        quint16 code = 0;
        quint32 generation = 0;
    };

    void reset()
    {
        ++m_generation;
        m_bits = 9;
        m_maxCode = 511;
        m_free = kFirst;
    }

    void put(int code)
    {
        // Codes enter MSB-first. The first Clear (256) at 9 bits leaves 9 pending bits, emits 0x80
        // and keeps one bit. Fewer than 8 bits remain after each call, so 12-bit codes need at
        // most 19 accumulator bits.
        m_accumulator = (m_accumulator << m_bits) | quint32(code);
        m_pending += m_bits;
        while (m_pending >= 8) {
            m_pending -= 8;
            m_out->append(char(m_accumulator >> m_pending));
        }
        m_accumulator &= (1u << m_pending) - 1;
    }

    QByteArray* m_out;
    std::vector<Slot> m_slots;
    quint32 m_generation = 0;
    quint32 m_accumulator = 0;
    int m_pending = 0;
    int m_bits = 9;
    int m_maxCode = 511;
    int m_free = kFirst;
};

bool hasTransparency(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(p[x]) != 255)
                return true;
    }
    return false;
}

void packRows(const QImage& image, int first, int count, int samples, QByteArray* out)
{
    const int w = image.width();
    // Samples are interleaved per pixel, RGB or RGBA, with the straight alpha ARGB32 stores. The
    // buffer is count * width * samples bytes.
    out->resize(qsizetype(w) * samples * count);
    uchar* d = reinterpret_cast<uchar*>(out->data());
    for (int y = first; y < first + count; ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = p[x];
            *d++ = uchar(qRed(c));
            *d++ = uchar(qGreen(c));
            *d++ = uchar(qBlue(c));
            if (samples == 4)
                *d++ = uchar(qAlpha(c));
        }
    }
}

struct Entry {
    quint16 tag, type;
    quint32 count;
    QByteArray value; // little-endian bytes of all values
};

QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray rational(double value)
{
    const double whole = std::round(value);
    if (std::fabs(value - whole) < 1e-9)
        return le32(quint32(whole)) + le32(1);
    // Non-integral values keep four decimals: 96.5 dpi becomes 965000/10000, while 72 gives 72/1.
    return le32(quint32(std::lround(value * 10000))) + le32(10000);
}

Error writeError(const QString& reason)
{
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, {{NSLocalizedFailureReasonErrorKey, reason}});
}

} // namespace

bool TiffWriter::write(const QImage& source, QIODevice* device, bool lzw, Error* error)
{
    if (source.isNull() || !device) {
        setError(error, writeError(QStringLiteral("No image to write as TIFF.")));
        return false;
    }
    const QImage::Format f = source.format();
    const QImage image = (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32) ? source
                                                                                    : source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    const int samples = hasTransparency(image) ? 4 : 3;
    const qsizetype rowBytes = qsizetype(w) * samples;
    // Strips of about 256 KB: enough of them to keep every core busy, long enough for LZW.
    const int rowsPerStrip = int(std::clamp<qsizetype>((256 * 1024) / std::max<qsizetype>(rowBytes, 1), 1, h));
    // Example: a 2880-pixel RGB row is 8640 bytes, so 262144 / 8640 gives 30 rows per strip and an
    // 1800-row image gets 60 strips. A row larger than 256 KB still gets one row per strip.
    const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;

    std::vector<QByteArray> data(static_cast<size_t>(strips));
    auto encodeStrip = [&](int s) {
        const int first = s * rowsPerStrip, count = std::min(rowsPerStrip, h - first);
        QByteArray raw;
        packRows(image, first, count, samples, &raw);
        if (!lzw) {
            data[size_t(s)] = raw;
            return;
        }
        QByteArray packed;
        packed.reserve(raw.size() / 2);
        LzwEncoder(&packed).encode(reinterpret_cast<const uchar*>(raw.constData()), raw.size());
        data[size_t(s)] = packed;
    };
    // Uncompressed strips are plain copies, so only LZW uses threads, and at most eight of them.
    const int threads = lzw ? int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) : 1;
    if (threads > 1 && strips > 1) {
        // Workers take strip numbers from a shared counter. Each strip writes only its own element
        // of data, and join completes all of them before the layout reads them.
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < std::min(threads, strips); ++t)
            pool.emplace_back([&] {
                for (int s; (s = next.fetch_add(1)) < strips;)
                    encodeStrip(s);
            });
        for (std::thread& t : pool)
            t.join();
    } else {
        for (int s = 0; s < strips; ++s)
            encodeStrip(s);
    }

    // Layout: header, strips, then the IFD and the values that do not fit in its entries.
    quint32 offset = 8;
    // Strip offsets start at byte 8, right after the header, and follow strip order.
    QByteArray offsets, counts;
    for (const QByteArray& strip : data) {
        offsets += le32(offset);
        counts += le32(quint32(strip.size()));
        offset += quint32(strip.size());
    }
    // The IFD must start on an even byte, so strips that end at 1009 put it at 1010.
    offset += offset & 1; // word alignment of the IFD
    const QSizeF dpi(ImageResolution::dpiFromDotsPerMeter(image.dotsPerMeterX()), ImageResolution::dpiFromDotsPerMeter(image.dotsPerMeterY()));
    QByteArray bits;
    for (int i = 0; i < samples; ++i)
        bits += le16(8);
    // Tags must stay in ascending order, and appending 338 keeps that. Types 3, 4 and 5 are SHORT,
    // LONG and RATIONAL. Tag 259 is 5 for LZW or 1 for none, 262 is 2 for RGB, 284 is 1 for
    // interleaved samples and 296 is 2 for inches.
    std::vector<Entry> entries = {
        {256, 4, 1, le32(quint32(w))},
        {257, 4, 1, le32(quint32(h))},
        {258, 3, quint32(samples), bits},
        {259, 3, 1, le16(lzw ? 5 : 1)},
        {262, 3, 1, le16(2)},
        {273, 4, quint32(strips), offsets},
        {277, 3, 1, le16(quint16(samples))},
        {278, 4, 1, le32(quint32(rowsPerStrip))},
        {279, 4, quint32(strips), counts},
        {282, 5, 1, rational(dpi.width() > 0 ? dpi.width() : 72)},
        {283, 5, 1, rational(dpi.height() > 0 ? dpi.height() : 72)},
        {284, 3, 1, le16(1)},
        {296, 3, 1, le16(2)},
    };
    if (samples == 4)
        entries.push_back({338, 3, 1, le16(2)}); // unassociated alpha
    // The IFD holds the entry count, twelve bytes per entry and a zero next-IFD offset.
    // Out-of-line values begin right after it.
    const quint32 ifdSize = 2 + quint32(entries.size()) * 12 + 4;
    quint32 extra = offset + ifdSize;
    QByteArray ifd = le16(quint16(entries.size()));
    QByteArray tail;
    for (const Entry& e : entries) {
        ifd += le16(e.tag) + le16(e.type) + le32(e.count);
        // Values of up to four bytes sit left-aligned in the entry. Longer ones, such as three
        // BitsPerSample shorts or any rational, go to the tail at their offset, each padded to an
        // even length.
        if (e.value.size() <= 4) {
            ifd += e.value + QByteArray(4 - e.value.size(), 0);
        } else {
            ifd += le32(extra + quint32(tail.size()));
            tail += e.value;
            if (tail.size() & 1)
                tail += '\0';
        }
    }
    ifd += le32(0);

    QByteArray header("II\x2a\x00", 4);
    header += le32(offset);
    bool ok = device->write(header) == header.size();
    for (const QByteArray& strip : data)
        ok = ok && device->write(strip) == strip.size();
    if (ok && device->pos() < offset)
        ok = device->write(QByteArray(offset - device->pos(), 0)) >= 0;
    ok = ok && device->write(ifd) == ifd.size() && device->write(tail) == tail.size();
    if (!ok)
        setError(error, writeError(QStringLiteral("Could not write the TIFF data.")));
    return ok;
}
