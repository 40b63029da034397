/*
 * Exercises image reading and writing end to end. Each test writes a fixture image into a fresh
 * temporary folder and converts it with ImageSource and ImageDestination. It then reads the result
 * back through ImageSource and checks type, image count, pixel size, point size and sampled
 * colours. The helper convert() is the shared path: open the source, create a destination of the
 * requested type, copy image 0 with optional properties, then finalize. Expected point sizes
 * follow points = pixels × 72 / dpi of the resolution recorded in the file. PDF output is also
 * checked as raw bytes and through QPdfDocument.
 */
#include "platform/images/ImageDestination.h"
#include "platform/images/ImageSource.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tw::fixtures;
using tw::test::makeTempDir;
using tw::test::readFile;
using tw::test::writeFile;

namespace {

// Asks the TIFF writer for compression value 5, which the TIFF standard assigns to LZW;
// TiffIsLzwCompressedOnlyWhenAsked reads the same value back from tag 259.
const QVariantMap kLZW = {{kCGImagePropertyTIFFDictionary, QVariantMap{{kCGImagePropertyTIFFCompression, 5}}}};

// Returns false as soon as the source or the destination cannot be created, and otherwise returns
// the result of finalize(). error reaches only the destination's creation and finalize, so a
// source that fails to open leaves it untouched. Only image 0 is copied.
bool convert(const QString& from, const QString& to, const QString& uti, const QVariantMap& properties = {}, Error* error = nullptr)
{
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(from));
    if (!source)
        return false;
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(to), uti, error);
    if (!destination)
        return false;
    destination->addImageFromSource(*source, 0, properties);
    return destination->finalize(error);
}

struct Format {
    const char* name;
    QString uti;
    // Appended to "shot."; the PNG row uses "copy.png" so its output does not overwrite the source
    // shot.png, which the two-file count at the end of the test relies on.
    const char* extension;
    int tolerance; // per channel, at the centre of each quadrant
};

class RoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(RoundTrip, ConvertsAPngAndReadsItBack)
{
    const Format f = GetParam();
    const QString dir = makeTempDir();
    const QString png = dir + "/shot.png";
    const QImage original = quadrantsImage(QSize(64, 48));
    ASSERT_TRUE(writeImage(original, png, "png", 72));
    const QString out = dir + "/shot." + f.extension;
    Error error;
    ASSERT_TRUE(convert(png, out, f.uti, {}, &error)) << qPrintable(error.description());

    auto back = ImageSource::createWithURL(QUrl::fromLocalFile(out));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), f.uti);
    EXPECT_EQ(back->count(), 1);
    EXPECT_EQ(back->pixelSize(), QSize(64, 48));
    const QImage image = back->createImageAtIndex(0);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(64, 48));
    // These are the centres of the four 32×24 quadrants of the 64×48 image, well away from the
    // borders between quadrants, where lossy formats blur colours.
    for (const QPoint p : {QPoint(16, 12), QPoint(48, 12), QPoint(16, 36), QPoint(48, 36)})
        EXPECT_LE(colourDistance(image.pixel(p), original.pixel(p)), f.tolerance) << f.name << " at " << p.x() << "," << p.y();
    // The source stays; nothing but the two files is left in the folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The name generator labels each instance with Format::name, giving test names such as
// SixFormats/RoundTrip.ConvertsAPngAndReadsItBack/jpeg.
INSTANTIATE_TEST_SUITE_P(SixFormats, RoundTrip,
                         ::testing::Values(Format{"png", kUTTypePNG, "copy.png", 0}, Format{"jpeg", kUTTypeJPEG, "jpg", 8},
                                           Format{"bmp", kUTTypeBMP, "bmp", 0}, Format{"gif", kUTTypeGIF, "gif", 0},
                                           Format{"tiff", kUTTypeTIFF, "tiff", 0}, Format{"pdf", kUTTypePDF, "pdf", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSource, PointSizeFollowsTheRecordedResolution)
{
    const QString dir = makeTempDir();
    const QImage image = quadrantsImage(QSize(288, 180));
    struct Case {
        const char* name;
        QByteArray bytes;
        QSizeF points;
    };
    // Each expected point size is pixels × 72 / dpi. 288×180 at 144 dpi gives 144×90, and at 96
    // dpi gives 216×135. With the pHYs chunk removed, no resolution is recorded and points equal
    // pixels, as at 72 dpi.
    const Case cases[] = {
        {"png144.png", encodeImage(image, "png", 144), QSizeF(144, 90)},
        {"png72.png", encodeImage(image, "png", 72), QSizeF(288, 180)},
        {"pngNone.png", withoutPngChunk(encodeImage(image, "png", 144), "pHYs"), QSizeF(288, 180)},
        {"jpeg144.jpg", encodeImage(image, "jpeg", 144), QSizeF(144, 90)},
        {"bmp144.bmp", encodeImage(image, "bmp", 144), QSizeF(144, 90)},
        {"tiff144.tiff", encodeImage(image, "tiff", 144), QSizeF(144, 90)},
        {"tiff96.tif", encodeImage(image, "tiff", 96), QSizeF(216, 135)},
    };
    for (const Case& c : cases) {
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(writeFile(path, c.bytes)) << c.name;
        auto source = ImageSource::createWithURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(source->pixelSize(), QSize(288, 180)) << c.name;
        // pointSize is a QSizeF, so each side is compared within 1e-6 rather than exactly.
        EXPECT_NEAR(source->pointSize().width(), c.points.width(), 1e-6) << c.name;
        EXPECT_NEAR(source->pointSize().height(), c.points.height(), 1e-6) << c.name;
    }
}

TEST(ImageSource, RetinaScreenshotIsHalfItsPixelsInPoints)
{
    const QString path = makeTempDir() + "/Screenshot.png";
    // 2880×1800 pixels at 144 dpi, so halving gives the expected 1440×900 points.
    ASSERT_TRUE(writeImage(quadrantsImage(QSize(2880, 1800)), path, "png", 144));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), kUTTypePNG);
    EXPECT_EQ(source->pointSize(), QSizeF(1440, 900));
}

TEST(ImageSource, TypeComesFromTheContentNotTheName)
{
    const QString path = makeTempDir() + "/actually-a-jpeg.png";
    // JPEG bytes under a .png name: type() must report JPEG, so the type is taken from the bytes.
    ASSERT_TRUE(writeImage(quadrantsImage(QSize(8, 8)), path, "jpeg"));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), kUTTypeJPEG);
}

TEST(ImageDestination, TiffIsLzwCompressedOnlyWhenAsked)
{
    const QString dir = makeTempDir();
    const QString png = dir + "/shot.png";
    ASSERT_TRUE(writeImage(screenshotLikeImage(QSize(320, 200)), png, "png"));
    // The same source is written twice, with kLZW and with no properties, so the compression
    // request is the only difference between the two files.
    ASSERT_TRUE(convert(png, dir + "/lzw.tiff", kUTTypeTIFF, kLZW));
    ASSERT_TRUE(convert(png, dir + "/plain.tiff", kUTTypeTIFF));
    // Tag 259 is the TIFF Compression tag: 5 for LZW, 1 for none. The LZW file must also come out
    // smaller than the plain one.
    EXPECT_EQ(tiffTag(readFile(dir + "/lzw.tiff"), 259), std::optional<quint32>(5));
    EXPECT_EQ(tiffTag(readFile(dir + "/plain.tiff"), 259), std::optional<quint32>(1));
    EXPECT_LT(QFileInfo(dir + "/lzw.tiff").size(), QFileInfo(dir + "/plain.tiff").size());
}

TEST(ImageDestination, TiffRoundTripIsExact)
{
    // Noise fills the LZW table again and again (every code width, every reset); the alpha
    // case takes the four-sample layout.
    QImage noise(300, 300, QImage::Format_RGB32);
    // A fixed seed makes the noise, and any failure it triggers, repeat from run to run.
    QRandomGenerator rng(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, 0xff000000u | rng.bounded(0x1000000u));
    QImage translucent = screenshotLikeImage(QSize(200, 120)).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < translucent.width(); ++x)
        translucent.setPixel(x, 5, qRgba(10, 20, 30, x % 256));
    const std::pair<const char*, QImage> images[] = {
        {"screenshot", screenshotLikeImage(QSize(1000, 700))}, {"noise", noise}, {"alpha", translucent}};
    const QString dir = makeTempDir();
    for (const auto& [name, original] : images) {
        for (const bool lzw : {true, false}) {
            // The "-lzw" suffix keeps both TIFFs of each image apart; the PNG is rewritten on each
            // pass.
            const QString png = dir + "/" + name + ".png", tiff = dir + "/" + name + (lzw ? "-lzw" : "") + ".tiff";
            ASSERT_TRUE(writeImage(original, png, "png", 72));
            ASSERT_TRUE(convert(png, tiff, kUTTypeTIFF, lzw ? kLZW : QVariantMap())) << name;
            const QImage back = ImageSource::createWithURL(QUrl::fromLocalFile(tiff))->createImageAtIndex(0);
            ASSERT_EQ(back.size(), original.size()) << name;
            // Compared premultiplied: the reader premultiplies, which rounds translucent colours.
            const QImage a = back.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage b = original.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            int worst = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    worst = std::max({worst, colourDistance(a.pixel(x, y), b.pixel(x, y)), std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y)))});
            EXPECT_LE(worst, 1) << name << " lzw " << lzw;
        }
    }
}

TEST(ImageDestination, GifOfManyColoursStaysClose)
{
    const QString dir = makeTempDir();
    const QString png = dir + "/shot.png";
    const QImage original = screenshotLikeImage(QSize(480, 300));
    ASSERT_TRUE(writeImage(original, png, "png"));
    ASSERT_TRUE(convert(png, dir + "/shot.gif", kUTTypeGIF));
    auto back = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/shot.gif"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), kUTTypeGIF);
    // Converted to RGB32 so pixels compare as colours whatever format the GIF decodes to.
    const QImage gif = back->createImageAtIndex(0).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(gif.size(), original.size());
    double total = 0;
    int worst = 0;
    for (int y = 0; y < gif.height(); ++y)
        for (int x = 0; x < gif.width(); ++x) {
            const int d = colourDistance(gif.pixel(x, y), original.pixel(x, y));
            total += d;
            worst = std::max(worst, d);
        }
    // Palette reduction may shift colours, but the mean distance per pixel must stay below 4 and
    // no single pixel may differ by 64 or more.
    EXPECT_LT(total / (gif.width() * gif.height()), 4.0);
    EXPECT_LT(worst, 64);
}

TEST(ImageDestination, GifKeepsTransparency)
{
    const QString dir = makeTempDir();
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Only the left 10×10 half is painted opaque green; the right half stays transparent and is
    // sampled at (15, 5).
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            image.setPixel(x, y, qRgba(10, 200, 30, 255));
    ASSERT_TRUE(writeImage(image, dir + "/a.png", "png"));
    ASSERT_TRUE(convert(dir + "/a.png", dir + "/a.gif", kUTTypeGIF));
    const QImage gif = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/a.gif"))->createImageAtIndex(0).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(gif.pixel(2, 2), qRgba(10, 200, 30, 255));
    EXPECT_EQ(qAlpha(gif.pixel(15, 5)), 0);
}

TEST(ImageDestination, PdfPageHasThePointSizeAndTheImageIsNotRecompressed)
{
    const QString dir = makeTempDir();
    const QString png = dir + "/shot.png";
    const QImage original = quadrantsImage(QSize(288, 180));
    // 288×180 pixels at 144 dpi, so the PDF page must measure 144×90 points.
    ASSERT_TRUE(writeImage(original, png, "png", 144));
    ASSERT_TRUE(convert(png, dir + "/shot.pdf", kUTTypePDF));

    const QByteArray pdf = readFile(dir + "/shot.pdf");
    EXPECT_FALSE(pdf.contains("/DCTDecode")) << "the image was JPEG-compressed";
    QPdfDocument document;
    ASSERT_EQ(document.load(dir + "/shot.pdf"), QPdfDocument::Error::None);
    EXPECT_EQ(document.pageCount(), 1);
    EXPECT_EQ(document.pagePointSize(0), QSizeF(144, 90));

    bool opened = false;
    // opened reports that the file itself loaded, separately from whether a source was returned.
    auto page = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/shot.pdf"), &opened);
    ASSERT_TRUE(page);
    EXPECT_TRUE(opened);
    EXPECT_EQ(page->type(), kUTTypePDF);
    // The PDF page source's pixel size equals its point size, so it renders at one pixel per
    // point.
    EXPECT_EQ(page->pixelSize(), QSize(144, 90));
    EXPECT_EQ(page->pointSize(), QSizeF(144, 90));
    const QImage rendered = page->createImageAtIndex(0);
    // (36, 22) lies in the top-left quadrant and (108, 67) in the bottom-right of the 144×90
    // rendering; the test expects red and white there.
    EXPECT_LE(colourDistance(rendered.pixel(36, 22), qRgb(255, 0, 0)), 2);
    EXPECT_LE(colourDistance(rendered.pixel(108, 67), qRgb(255, 255, 255)), 2);
}

TEST(ImageSource, PdfSourceIsItsFirstPageAtPointSize)
{
    const QString dir = makeTempDir();
    // Page 1 is blue and page 2 red, so a blue centre shows that page 1 was used.
    ASSERT_TRUE(writeFile(dir + "/two.pdf", pdfWithPages({QColor(0, 0, 255), QColor(255, 0, 0)}, QSizeF(200, 100))));
    std::vector<std::unique_ptr<ImageSource>> sources;
    sources.push_back(ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/two.pdf")));
    // createWithURL on a PDF must give the same result as createWithFirstPageOfPDF: one image, the
    // first page.
    sources.push_back(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/two.pdf")));
    for (const auto& source : sources) {
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), kUTTypePDF);
        EXPECT_EQ(source->count(), 1);
        EXPECT_EQ(source->pixelSize(), QSize(200, 100));
        const QImage page = source->createImageAtIndex(0);
        EXPECT_LE(colourDistance(page.pixel(100, 50), qRgb(0, 0, 255)), 2);
    }
    // PDF to PNG: one image of page 1 at the media box's size.
    auto source = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/two.pdf"));
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/two.png"), kUTTypePNG);
    destination->addImageFromSource(*source, 0);
    ASSERT_TRUE(destination->finalize());
    auto png = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/two.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixelSize(), QSize(200, 100));
    // The PNG made from the 200×100-point page keeps 200×100 as its point size.
    EXPECT_EQ(png->pointSize(), QSizeF(200, 100));
}

TEST(ImageDestination, ConversionKeepsPointSize)
{
    // A file without a recorded resolution must not gain one (Qt's default 96 dpi) on the way.
    const QString dir = makeTempDir();
    // No dpi is passed and pHYs is then stripped, so the source records no resolution and measures
    // 100×50 points.
    ASSERT_TRUE(writeFile(dir + "/a.png", withoutPngChunk(encodeImage(quadrantsImage(QSize(100, 50)), "png"), "pHYs")));
    // The PNG row writes b.png, so the source a.png stays intact for every pass.
    for (const auto& [uti, name] : {std::pair{kUTTypeJPEG, "a.jpg"}, {kUTTypeTIFF, "a.tiff"}, {kUTTypeBMP, "a.bmp"}, {kUTTypePNG, "b.png"}}) {
        ASSERT_TRUE(convert(dir + "/a.png", dir + "/" + name, uti)) << name;
        EXPECT_EQ(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/" + name))->pointSize(), QSizeF(100, 50)) << name;
    }
}

TEST(ImageSource, AnIndexBeyondTheLastImageFails)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeImage(quadrantsImage(QSize(10, 10)), dir + "/a.tiff", "tiff", 72));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/a.tiff"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 1);
    Error error;
    // Index 1 is one past the last image when count() is 1. The image comes back null with error
    // filled in, and pixelSize(1) returns an empty QSize.
    EXPECT_TRUE(source->createImageAtIndex(1, &error).isNull());
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(source->pixelSize(1), QSize());
}

} // namespace

namespace {

TEST(ImageDestination, PdfKeepsTransparencyAsASoftMask)
{
    const QString dir = makeTempDir();
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The left 20×20 half is opaque blue; the right half stays transparent and is sampled at (30,
    // 10).
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixel(x, y, qRgba(0, 0, 255, 255));
    ASSERT_TRUE(writeImage(image, dir + "/a.png", "png", 72));
    ASSERT_TRUE(convert(dir + "/a.png", dir + "/a.pdf", kUTTypePDF));
    // /SMask is the PDF key for a soft mask; its presence shows the alpha channel reached the
    // file.
    EXPECT_TRUE(readFile(dir + "/a.pdf").contains("/SMask"));
    const QImage page = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/a.pdf"))->createImageAtIndex(0).convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(colourDistance(page.pixel(10, 10), qRgb(0, 0, 255)), 2);
    EXPECT_EQ(qAlpha(page.pixel(10, 10)), 255);
    EXPECT_EQ(qAlpha(page.pixel(30, 10)), 0);
}

} // namespace
