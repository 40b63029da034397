/*
 * Encodes a QImage as a single-frame GIF through giflib in two passes over the rows. The first
 * pass, fed by RowReader, collects up to 256 exact colours in ExactColours and, for every opaque
 * pixel, counts and channel sums in a 32768-bin histogram of 5-bit-per-channel colours. If the
 * exact set fits it becomes the palette; otherwise medianCut splits the used bins into boxes and
 * averages each into one entry. The second pass maps each pixel to an index, through the exact
 * table or a per-bin cache filled by nearest, and hands each row to giflib, which writes through
 * outputToDevice to the caller's device.
 */
#include "platform/images/GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxColours = 256;
constexpr int kBins = 1 << 15; // 5 bits per channel
// Marks a bin whose palette index has not been looked up yet; real indices are below 256.
constexpr quint16 kUnmapped = 0xffff;

inline int binOf(QRgb c)
{
    // Keeps the top five bits of each channel, red highest: qRgb(255, 128, 0) lands in bin 31<<10
    // | 16<<5 | 0 = 32256.
    return ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3);
}

// Delivers rows as non-premultiplied ARGB32, converting other formats a band at a time so the
// encoder never holds a second full copy of the image.
class RowReader {
public:
    explicit RowReader(const QImage& image)
        : m_image(image)
    {
        // RGB32 and ARGB32 rows are read in place, premultiplied ARGB32 is unpremultiplied one row
        // at a time, and every other format goes through banded conversion.
        const QImage::Format f = image.format();
        m_direct = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32;
        m_premultiplied = f == QImage::Format_ARGB32_Premultiplied;
        // Without an alpha channel, pass 1 skips the alpha test for every pixel.
        m_opaque = f == QImage::Format_RGB32 || !image.hasAlphaChannel();
    }

    const QRgb* row(int y)
    {
        // The returned pointer stays valid only until the next call, which may refill the row
        // buffer or the band.
        if (m_direct)
            return reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
        if (m_premultiplied) {
            const QRgb* src = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            m_row.resize(size_t(m_image.width()));
            for (int x = 0; x < m_image.width(); ++x)
                m_row[size_t(x)] = qUnpremultiply(src[x]);
            return m_row.data();
        }
        // A band is converted only when y falls outside the current one, so rows read in order
        // convert each band once; m_bandStart of -1 and an empty band force a conversion on the
        // first call.
        if (y < m_bandStart || y >= m_bandStart + m_band.height()) {
            m_bandStart = y;
            // The last band is shorter: for 100 rows, bands start at 0, 32, 64 and 96, the last
            // holding 4 rows.
            const int rows = std::min(kBandRows, m_image.height() - y);
            m_band = m_image.copy(0, y, m_image.width(), rows).convertToFormat(QImage::Format_ARGB32);
        }
        return reinterpret_cast<const QRgb*>(m_band.constScanLine(y - m_bandStart));
    }

    bool opaque() const { return m_opaque; }

    std::size_t workingBytes() const
    {
        // The factor 2 counts the band twice, as the copy and as its converted form, each width ×
        // 32 rows × 4 bytes.
        return m_row.capacity() * sizeof(QRgb) + (m_direct || m_premultiplied ? 0 : std::size_t(m_image.width()) * kBandRows * 4 * 2);
    }

private:
    static constexpr int kBandRows = 32;
    const QImage& m_image;
    bool m_direct = false;
    bool m_premultiplied = false;
    bool m_opaque = true;
    std::vector<QRgb> m_row;
    QImage m_band;
    int m_bandStart = -1;
};

// Up to 256 exact colours in a small open-addressed table.
class ExactColours {
public:
    // False once more than `limit` distinct colours were seen.
    bool add(QRgb rgb, int limit)
    {
        if (m_overflow)
            return false;
        // A multiplicative hash keeping the top 9 bits of the 32-bit product, one per slot of 512.
        // With at most 256 colours stored the table is never more than half full, so linear
        // probing always reaches a free slot and both loops end.
        quint32 h = (rgb * 2654435761u) >> 23; // 9 bits
        for (;;) {
            Slot& s = m_slots[h];
            if (!s.used) {
                // A new colour with the table full sets overflow, which stays set so later calls
                // return false at once.
                if (m_count >= limit) {
                    m_overflow = true;
                    return false;
                }
                // The slot records insertion order, which is the colour's palette index when the
                // exact set is used.
                s = {rgb, quint8(m_count), true};
                m_colours[size_t(m_count++)] = rgb;
                return true;
            }
            if (s.rgb == rgb)
                return true;
            h = (h + 1) & (kSlots - 1);
        }
    }

    int indexOf(QRgb rgb) const
    {
        quint32 h = (rgb * 2654435761u) >> 23;
        for (;;) {
            const Slot& s = m_slots[h];
            // An empty slot on the probe path means the colour was never added.
            if (!s.used)
                return -1;
            if (s.rgb == rgb)
                return s.index;
            h = (h + 1) & (kSlots - 1);
        }
    }

    bool overflow() const { return m_overflow; }
    int count() const { return m_count; }
    QRgb colour(int i) const { return m_colours[size_t(i)]; }

private:
    static constexpr int kSlots = 512;
    struct Slot {
        QRgb rgb = 0;
        quint8 index = 0;
        bool used = false;
    };
    std::array<Slot, kSlots> m_slots{};
    std::array<QRgb, kMaxColours> m_colours{};
    int m_count = 0;
    bool m_overflow = false;
};

// Channel sums let a bin's mean colour be used rather than its corner value.
struct Bin {
    quint32 count = 0;
    quint64 r = 0, g = 0, b = 0;
};

// begin and end index the used-bin list, which medianCut reorders in place, so each box is a
// contiguous slice of it.
struct Box {
    int begin, end; // range in the list of used bins
    quint64 population;
    int range;      // longest side, in bin units
    int axis;
};

int channel(int bin, int axis)
{
    // Axis 0, 1 and 2 select red, green and blue, matching binOf's layout.
    return (bin >> (10 - 5 * axis)) & 31;
}

void measure(Box& box, const std::vector<int>& used, const std::vector<Bin>& bins)
{
    // Sets range to the largest channel spread over the box's bins and axis to that channel; ties
    // keep the earlier axis because of the strict comparison, and a single bin gets range 0.
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    box.population = 0;
    for (int i = box.begin; i < box.end; ++i) {
        const int bin = used[size_t(i)];
        box.population += bins[size_t(bin)].count;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], channel(bin, a));
            hi[a] = std::max(hi[a], channel(bin, a));
        }
    }
    box.range = -1;
    for (int a = 0; a < 3; ++a)
        if (hi[a] - lo[a] > box.range) {
            box.range = hi[a] - lo[a];
            box.axis = a;
        }
}

// Median cut over the used histogram bins, weighted by population.
std::vector<QRgb> medianCut(std::vector<int>& used, const std::vector<Bin>& bins, int colours)
{
    std::vector<Box> boxes;
    boxes.reserve(size_t(colours));
    Box all{0, int(used.size()), 0, 0, 0};
    measure(all, used, bins);
    boxes.push_back(all);
    // Stops at the colour limit or when no box has two bins with a spread, so the palette may come
    // out shorter than colours.
    while (int(boxes.size()) < colours) {
        // Split the box whose population times extent is largest: big, spread-out colour groups first.
        int pick = -1;
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            if (b.end - b.begin < 2 || b.range == 0)
                continue;
            const double score = double(b.population) * b.range;
            if (score > best) {
                best = score;
                pick = int(i);
            }
        }
        if (pick < 0)
            break;
        Box box = boxes[size_t(pick)];
        // Only the chosen box's slice is sorted, so other boxes keep their bins.
        std::sort(used.begin() + box.begin, used.begin() + box.end,
                  [axis = box.axis](int a, int b) { return channel(a, axis) < channel(b, axis); });
        // Takes bins in sorted order while the running count stays within half the population,
        // then forces at least one bin onto each side: with counts 5, 1, 1, 1 the first already
        // exceeds half (4), so cut becomes begin+1, giving left {5} and right {1, 1, 1}.
        quint64 half = box.population / 2, acc = 0;
        int cut = box.begin;
        while (cut < box.end - 1 && acc + bins[size_t(used[size_t(cut)])].count <= half)
            acc += bins[size_t(used[size_t(cut++)])].count;
        if (cut == box.begin)
            ++cut;
        Box left{box.begin, cut, 0, 0, 0}, right{cut, box.end, 0, 0, 0};
        measure(left, used, bins);
        measure(right, used, bins);
        // The left half replaces the split box and the right is appended, so no other box's index
        // changes.
        boxes[size_t(pick)] = left;
        boxes.push_back(right);
    }
    std::vector<QRgb> palette;
    palette.reserve(boxes.size());
    for (const Box& b : boxes) {
        quint64 n = 0, r = 0, g = 0, bl = 0;
        for (int i = b.begin; i < b.end; ++i) {
            const Bin& bin = bins[size_t(used[size_t(i)])];
            n += bin.count;
            r += bin.r;
            g += bin.g;
            bl += bin.b;
        }
        // Each entry is the population-weighted mean, rounded to nearest: a red sum of 5 over n =
        // 2 gives (5 + 1) / 2 = 3; a box with no population, which happens only when no bin was
        // used, adds nothing.
        if (n)
            palette.push_back(qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((bl + n / 2) / n)));
    }
    return palette;
}

int nearest(const std::vector<QRgb>& palette, int r, int g, int b)
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = qRed(palette[i]) - r, dg = qGreen(palette[i]) - g, db = qBlue(palette[i]) - b;
        // Green weighs most and red least in this squared distance; on a tie the earlier palette
        // entry wins.
        const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

int outputToDevice(GifFileType* gif, const GifByteType* data, int length)
{
    // giflib hands back the device that EGifOpen stored as user data.
    auto* device = static_cast<QIODevice*>(gif->UserData);
    return int(device->write(reinterpret_cast<const char*>(data), length));
}

Error gifError(const QString& what, int code)
{
    QVariantMap info;
    // Code 0 means the failure was found here rather than by giflib, so no giflib text is
    // appended; a code whose GifErrorString is null leaves the message as it is too.
    const char* detail = code ? GifErrorString(code) : nullptr;
    info.insert(NSLocalizedFailureReasonErrorKey, detail ? what + QStringLiteral(": ") + QString::fromUtf8(detail) : what);
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, info);
}

} // namespace

bool GifWriter::write(const QImage& image, QIODevice* device, Error* error, Statistics* statistics)
{
    // GIF stores width and height in 16-bit fields, hence the 65535 limit.
    if (image.isNull() || !device || image.width() > 65535 || image.height() > 65535) {
        setError(error, gifError(QStringLiteral("GIF cannot hold this image"), 0));
        return false;
    }
    const int w = image.width(), h = image.height();
    RowReader rows(image);

    // Pass 1: exact colours while there are few, and the coarse histogram in any case.
    bool transparent = false;
    ExactColours exact;
    std::vector<Bin> bins(kBins);
    for (int y = 0; y < h; ++y) {
        const QRgb* p = rows.row(y);
        // The complement of the first pixel always differs from its colour in the low 24 bits, so
        // each row's first opaque colour is looked at.
        QRgb last = ~p[0];
        for (int x = 0; x < w; ++x) {
            const QRgb c = p[x];
            if (!rows.opaque() && qAlpha(c) < 128) {
                transparent = true;
                continue;
            }
            // Forcing alpha to 255 merges pixels that differ only in alpha, so a pixel with alpha
            // 128 or more is written as its opaque colour.
            const QRgb rgb = c | 0xff000000u;
            Bin& bin = bins[size_t(binOf(rgb))];
            ++bin.count;
            bin.r += qRed(rgb);
            bin.g += qGreen(rgb);
            bin.b += qBlue(rgb);
            // A run of one colour reaches the hash table once; skipping repeats loses nothing
            // because the run's first pixel was added.
            if (rgb != last) {
                exact.add(rgb, kMaxColours);
                last = rgb;
            }
        }
    }
    // A transparent image reserves one entry for transparency, leaving at most 255 visible
    // colours.
    const int colourLimit = transparent ? kMaxColours - 1 : kMaxColours;
    // exact.add was given 256, so 256 exact colours plus transparency pass the add but fail this
    // limit and are quantised instead.
    const bool useExact = !exact.overflow() && exact.count() <= colourLimit;

    std::vector<QRgb> palette;
    std::vector<quint16> binToIndex;
    if (useExact) {
        for (int i = 0; i < exact.count(); ++i)
            palette.push_back(exact.colour(i));
    } else {
        std::vector<int> used;
        used.reserve(4096);
        for (int i = 0; i < kBins; ++i)
            if (bins[size_t(i)].count)
                used.push_back(i);
        palette = medianCut(used, bins, colourLimit);
        binToIndex.assign(kBins, kUnmapped);
    }
    // A fully transparent image has no opaque colours, and one black entry keeps the colour map
    // non-empty.
    if (palette.empty())
        palette.push_back(qRgb(0, 0, 0));
    // The transparent index comes right after the visible colours.
    const int transparentIndex = transparent ? int(palette.size()) : -1;
    const int entries = int(palette.size()) + (transparent ? 1 : 0);
    // bits is the smallest count with 2^bits ≥ entries, but at least 1: 3 entries give 2 bits, and
    // the map's unused fourth entry stays zero (black).
    int bits = 1;
    while ((1 << bits) < entries)
        ++bits;

    std::vector<GifColorType> colours(size_t(1) << bits);
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = {GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])), GifByteType(qBlue(palette[i]))};
    // The deleter frees the map on every return path.
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(1 << bits, colours.data()), GifFreeMapObject);

    int code = 0;
    GifFileType* gif = EGifOpen(device, outputToDevice, &code);
    if (!gif || !map) {
        setError(error, gifError(QStringLiteral("Could not start the GIF encoder"), code));
        return false;
    }
    // gif->Error is read before EGifCloseFile releases gif; the close's own result is ignored, so
    // the first giflib error is the one reported.
    auto fail = [&](const QString& what) {
        const int c = gif->Error;
        EGifCloseFile(gif, &code);
        setError(error, gifError(what, c));
        return false;
    };
    // A true flag selects GIF89, which the transparency extension needs.
    EGifSetGifVersion(gif, transparent);
    if (EGifPutScreenDesc(gif, w, h, bits, 0, map.get()) == GIF_ERROR)
        return fail(QStringLiteral("Could not write the GIF screen"));
    if (transparent) {
        // A graphics control extension carrying the transparent index, packed by giflib into its
        // 4-byte form.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparentIndex;
        GifByteType extension[4];
        EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR)
            return fail(QStringLiteral("Could not write the GIF transparency"));
    }
    // One full-screen, non-interlaced image with no local map, so it uses the screen's map and
    // takes rows top to bottom.
    if (EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_ERROR)
        return fail(QStringLiteral("Could not write the GIF image descriptor"));

    // Pass 2: map and compress row by row.
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const QRgb* p = rows.row(y);
        QRgb last = ~p[0];
        GifPixelType lastIndex = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb c = p[x];
            if (transparent && qAlpha(c) < 128) {
                line[size_t(x)] = GifPixelType(transparentIndex);
                last = ~c;
                continue;
            }
            const QRgb rgb = c | 0xff000000u;
            // As in pass 1, a run of one colour is looked up once and then reuses lastIndex.
            if (rgb != last) {
                if (useExact) {
                    lastIndex = GifPixelType(exact.indexOf(rgb));
                } else {
                    // The nearest entry is computed once per bin, from the bin's mean, and shared
                    // by every pixel in it; the bin's count is non-zero because pass 1 counted
                    // this same pixel.
                    quint16& slot = binToIndex[size_t(binOf(rgb))];
                    if (slot == kUnmapped) {
                        const Bin& bin = bins[size_t(binOf(rgb))];
                        slot = quint16(nearest(palette, int(bin.r / bin.count), int(bin.g / bin.count), int(bin.b / bin.count)));
                    }
                    lastIndex = GifPixelType(slot);
                }
                last = rgb;
            }
            line[size_t(x)] = lastIndex;
        }
        if (EGifPutLine(gif, line.data(), w) == GIF_ERROR)
            return fail(QStringLiteral("Could not write GIF image data"));
    }
    // Closing writes giflib's final bytes, so a failure here is still a write failure.
    if (EGifCloseFile(gif, &code) == GIF_ERROR) {
        setError(error, gifError(QStringLiteral("Could not finish the GIF"), code));
        return false;
    }
    if (statistics) {
        statistics->paletteSize = int(palette.size());
        statistics->exactColours = useExact;
        statistics->transparent = transparent;
        // Counts only this encoder's buffers, not the image itself or giflib's own state.
        statistics->workingBytes = bins.capacity() * sizeof(Bin) + binToIndex.capacity() * sizeof(quint16)
            + line.capacity() + colours.capacity() * sizeof(GifColorType) + sizeof(ExactColours) + rows.workingBytes();
    }
    return true;
}
