/*
 * Fault tests for the image pipeline. ImageSource must refuse data that is not an image, and must
 * refuse FIFOs and devices, even behind links, without opening them; it must fail to decode
 * truncated or oversized images and set an error. ImageFileStructure::isWhole judges whether a
 * file is complete from its format's structure alone. ImageDestination must never replace an
 * existing file and must leave no partial file when it fails, with Cocoa error codes for a missing
 * folder, a read-only or full disk, and misuse. FileFaultInjection, ImmutableFolder and TestFifo
 * stage these faults.
 */
#include "platform/files/FileFaultInjection.h"
#include "platform/images/GifWriter.h"
#include "platform/images/ImageDestination.h"
#include "platform/images/ImageFileStructure.h"
#include "platform/images/ImageSource.h"
#include "support/ImageFixtures.h"
#include "support/ImmutableFolder.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestFifo.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tw::fixtures;
using tw::test::folderEntries;
using tw::test::ImmutableFolder;
using tw::test::makeTempDir;
using tw::test::readFile;
using tw::test::TestFifo;
using tw::test::writeFile;
using FileFaultInjection::Fault;
using FileFaultInjection::ScopedFault;

namespace {

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; the path is returned even if the write failed.
QString writePng(const QString& dir, const QString& name = QStringLiteral("shot.png"))
{
    const QString path = dir + "/" + name;
    EXPECT_TRUE(writeImage(quadrantsImage(QSize(40, 30)), path, "png"));
    return path;
}

TEST(ImageSourceFaults, FilesThatAreNoImagesGiveNoSource)
{
    const QString dir = makeTempDir();
    const QByteArray png = encodeImage(quadrantsImage(QSize(40, 30)), "png");
    // header-only keeps just the 8-byte PNG signature with no chunks. random.jpg is 16 bytes
    // repeated 64 times, so a .jpg name alone must not make a file decode.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty.png", QByteArray()},
        {"garbage.png", QByteArray("this is not an image at all, just some text\n").repeated(20)},
        {"header-only.png", png.left(8)},
        {"random.jpg", QByteArray::fromHex("00112233445566778899aabbccddeeff").repeated(64)},
    };
    for (const auto& [name, bytes] : cases) {
        ASSERT_TRUE(writeFile(dir + "/" + name, bytes));
        EXPECT_FALSE(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/" + name))) << name;
    }
    EXPECT_FALSE(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/missing.png")));
    // A directory and a non-file URL are refused as well.
    EXPECT_FALSE(ImageSource::createWithURL(QUrl::fromLocalFile(dir)));
    EXPECT_FALSE(ImageSource::createWithURL(QUrl(QStringLiteral("http://example.invalid/a.png"))));
}

TEST(ImageSourceFaults, SpecialFilesBehindLinksOrPutInTheFilesPlaceAreNeverOpened)
{
    const QString dir = makeTempDir();
    TestFifo fifo(dir + "/pipe");
    ASSERT_TRUE(fifo.isValid());
    ASSERT_TRUE(QFile::link(fifo.path(), dir + "/fifo.png"));
    ASSERT_TRUE(QFile::link(fifo.path(), dir + "/fifo.pdf"));
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/device.png"));
    // Each of the four entry points must refuse the FIFO itself, the links to it whose names look
    // like images, and the link to a device.
    for (const char* name : {"pipe", "fifo.png", "fifo.pdf", "device.png"}) {
        const QUrl url = QUrl::fromLocalFile(dir + "/" + name);
        EXPECT_FALSE(ImageSource::createWithURL(url)) << name;
        EXPECT_FALSE(ImageSource::createWithFirstPageOfPDF(url)) << name;
        EXPECT_FALSE(ImageSource::firstImagePointSize(url)) << name;
        EXPECT_FALSE(ImageSource::firstPagePointSizeOfPDF(url)) << name;
    }

    // A FIFO put in the place of a file whose header was read: the pixels fail to decode.
    const QString path = writePng(dir);
    const std::unique_ptr<ImageSource> source = ImageSource::createWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(source);
    // The file is replaced by a FIFO after the source was created. Decoding must refuse the FIFO
    // with NSFileReadUnknownError, while pointSize still gives 40x30 without opening it.
    ASSERT_TRUE(QFile::remove(path));
    TestFifo swapped(path);
    ASSERT_TRUE(swapped.isValid());
    Error error;
    EXPECT_TRUE(source->createImageAtIndex(0, &error).isNull());
    EXPECT_EQ(error.code(), NSFileReadUnknownError);
    EXPECT_EQ(source->pointSize(0), QSizeF(40, 30));
    // No reader ever opened either FIFO, so no call blocked waiting for a writer.
    EXPECT_EQ(fifo.readersSeen(), 0);
    EXPECT_EQ(swapped.readersSeen(), 0);
}

TEST(ImageSourceFaults, TruncatedImageFailsToDecodeAndWritesNothing)
{
    const QString dir = makeTempDir();
    const QByteArray png = encodeImage(screenshotLikeImage(QSize(400, 300)), "png");
    // Only the first half of the PNG is kept. The header survives, so creating the source and
    // reading pixelSize succeed while decoding fails.
    ASSERT_TRUE(writeFile(dir + "/cut.png", png.left(png.size() / 2)));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/cut.png"));
    ASSERT_TRUE(source) << "the header is intact";
    EXPECT_EQ(source->pixelSize(), QSize(400, 300));
    Error error;
    EXPECT_TRUE(source->createImageAtIndex(0, &error).isNull());
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);

    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/out.jpg"), kUTTypeJPEG);
    ASSERT_TRUE(destination);
    destination->addImageFromSource(*source, 0);
    EXPECT_FALSE(destination->finalize());
    // The failed finalize leaves neither out.jpg nor any temporary file beside the input.
    EXPECT_EQ(folderEntries(dir), QStringList{"cut.png"});
}

// What the folder watcher waits on: a file is whole only when its format's structure reaches
// its end. Pixels are never decoded, so a file whole by its structure counts as whole even when
// it would not decode (that is the conversion's failure), and bytes after the end change nothing.
TEST(ImageFileStructureTest, OnlyAFileThatReachesItsFormatsEndIsWhole)
{
    const QString dir = makeTempDir();
    const QImage image = screenshotLikeImage(QSize(400, 300));
    const QByteArray png = encodeImage(image, "png");
    // A one-page PDF with a red 200 by 100 page.
    const QByteArray pdf = pdfWithPages({Qt::red}, QSizeF(200, 100));
    const QByteArray jpeg = encodeImage(image, "jpeg");
    const QByteArray bmp = encodeImage(image, "bmp");
    const QByteArray tiff = encodeImage(image, "tiff");
    QByteArray gif;
    {
        // GifWriter writes into gif through a QBuffer; the inner scope closes the buffer before
        // the bytes are used.
        QBuffer buffer(&gif);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(GifWriter::write(image, &buffer));
    }
    // The chunks of a PNG in place, its pixel data scrambled: whole, but no image decodes.
    QByteArray scrambledPng = png;
    const qsizetype idat = scrambledPng.indexOf("IDAT");
    // Overwrites the 192 bytes from 8 past the IDAT tag with char(i * 31), keeping every chunk's
    // length and position, so the structure still reaches its end.
    for (qsizetype i = idat + 8; i < idat + 200; ++i)
        scrambledPng[i] = char(i * 31);
    // A TIFF whose first directory lies past its end, as a writer leaves it before the directory.
    QByteArray tiffWithoutDirectory = tiff;
    // The TIFF header holds the first directory's offset in bytes 4 to 7, in the byte order that
    // MM or II names. For a 1000-byte TIFF the offset is 1016, 0x3F8: little-endian writes F8 03
    // 00 00 and big-endian writes 00 00 03 F8, pointing 16 bytes past the end.
    const quint32 directoryAt = quint32(tiff.size()) + 16;
    for (int i = 0; i < 4; ++i)
        tiffWithoutDirectory[4 + (tiff.startsWith("MM") ? 3 - i : i)] = char((directoryAt >> (8 * i)) & 0xFF);
    // 300 bytes of padding added after a format's end, which must not change the verdict.
    const QByteArray appended(300, 'x');
    const struct {
        const char* name;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"whole.png", png, true},
        {"whole.pdf", pdf, true},
        {"empty.png", QByteArray(), false},
        {"header-only.png", png.left(64), false},
        {"half.png", png.left(png.size() / 2), false},
        {"all but the end.png", png.left(png.size() - 12), false},
        {"all but the last byte.png", png.left(png.size() - 1), false},
        {"with bytes after its end.png", png + appended, true},
        {"whole but scrambled.png", scrambledPng, true},
        {"claiming more pixels than it holds.png", pngHeaderClaiming(QSize(60000, 60000)), true},
        {"garbage.pdf", "%PDF-1.4\nthis is no document\n", false},
        {"half.pdf", pdf.left(pdf.size() / 2), false},
        {"with bytes after its end.pdf", pdf + "\n% a note\n", true},
        {"whole.jpg", jpeg, true},
        {"half.jpg", jpeg.left(jpeg.size() / 2), false},
        {"all but the end marker.jpg", jpeg.left(jpeg.size() - 2), false},
        {"with bytes after its end marker.jpg", jpeg + appended, true},
        {"headers only.jpg", jpeg.left(jpeg.indexOf(QByteArray("\xFF\xDA", 2)) + 14), false},
        {"whole.gif", gif, true},
        {"half.gif", gif.left(gif.size() / 2), false},
        {"all but the trailer.gif", gif.left(gif.size() - 1), false},
        {"whole.bmp", bmp, true},
        {"half.bmp", bmp.left(bmp.size() / 2), false},
        {"all but the last byte.bmp", bmp.left(bmp.size() - 1), false},
        {"whole.tiff", tiff, true},
        {"half.tiff", tiff.left(tiff.size() / 2), false},
        {"all but the last byte.tiff", tiff.left(tiff.size() - 1), false},
        {"without its directory yet.tiff", tiffWithoutDirectory, false},
        {"text.png", "not an image at all, but long enough to look at", false},
    };
    // Each case is written to its own file, and the file's name is printed if a check fails.
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir + "/" + c.name, c.bytes));
        // The header that claims 60000 by 60000 counts as whole because only its structure is
        // examined.
        EXPECT_EQ(ImageFileStructure::isWhole(dir + "/" + c.name), c.whole) << c.name;
    }
    EXPECT_FALSE(ImageFileStructure::isWhole(dir + "/missing.png"));
    // Something that only looks like a file is refused at once, never waited on.
    TestFifo fifo(dir + "/fifo.png");
    ASSERT_TRUE(fifo.isValid());
    // The FIFO is refused without being opened (readersSeen stays 0), so the watcher never blocks
    // on it.
    EXPECT_FALSE(ImageFileStructure::isWhole(fifo.path()));
    EXPECT_EQ(fifo.readersSeen(), 0);
}

TEST(ImageSourceFaults, ImageTooLargeToDecodeFailsCleanly)
{
    const QString dir = makeTempDir();
    // 60000 × 60000 is 3.6 billion pixels, beyond a 32-bit int's 2147483647. The source reports
    // that size, but decoding must fail with an error.
    ASSERT_TRUE(writeFile(dir + "/huge.png", pngHeaderClaiming(QSize(60000, 60000))));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/huge.png"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pixelSize(), QSize(60000, 60000));
    Error error;
    EXPECT_TRUE(source->createImageAtIndex(0, &error).isNull());
    EXPECT_FALSE(error.isNull());

    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/huge.gif"), kUTTypeGIF);
    ASSERT_TRUE(destination);
    destination->addImageFromSource(*source, 0);
    // The GIF destination inherits the decode failure and leaves no huge.gif behind.
    EXPECT_FALSE(destination->finalize());
    EXPECT_EQ(folderEntries(dir), QStringList{"huge.png"});
}

TEST(ImageSourceFaults, PdfThatDoesNotOpenOrHasNoPages)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/garbage.pdf", "%PDF-1.4\nthis is no document\n"));
    ASSERT_TRUE(writeFile(dir + "/text.pdf", "plain text"));
    ASSERT_TRUE(writeFile(dir + "/empty.pdf", pdfWithoutPages()));
    for (const char* name : {"garbage.pdf", "text.pdf", "missing.pdf"}) {
        // opened starts as true so the check proves the call set it to false for garbage, plain
        // text and a missing file.
        bool opened = true;
        EXPECT_FALSE(ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/" + name), &opened)) << name;
        EXPECT_FALSE(opened) << name;
    }
    bool opened = false;
    // empty.pdf opens (opened becomes true) but has no page to render, so no source is made by
    // either entry point.
    EXPECT_FALSE(ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/empty.pdf"), &opened));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/empty.pdf")));
}

TEST(ImageSourceFaults, PdfPagesOfOddSizesGiveNoSourceOrAFiniteOne)
{
    // Page sizes beyond what an int holds must not reach the pixel arithmetic.
    const QString dir = makeTempDir();
    // 3000000000 exceeds an int. Either page, 3000000000 × 1 points, would be 3 billion pixels, so
    // only the 300 by 200 box gives a source, and it comes out one pixel per point.
    const struct {
        const char* box;
        bool source;
    } cases[] = {
        {"0 0 300 200", true},
        // Far too many pixels to render, though the page is thin.
        {"0 0 3000000000 1", false},
        {"0 0 1 3000000000", false},
    };
    for (const auto& c : cases) {
        const QString path = dir + "/odd.pdf";
        // Removed first so each case starts from a fresh file.
        QFile::remove(path);
        ASSERT_TRUE(writeFile(path, pdfWithMediaBox(c.box)));
        const auto source = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(path));
        EXPECT_EQ(bool(source), c.source) << c.box;
        if (source) {
            EXPECT_EQ(source->pixelSize(0), QSize(300, 200)) << c.box;
            EXPECT_EQ(source->pointSize(0), QSizeF(300, 200)) << c.box;
        }
    }
}

TEST(ImageDestinationFaults, SourceThatVanishesBeforeFinalize)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
    ASSERT_TRUE(source);
    // The input is deleted after the first addImageFromSource and stays gone for every later type.
    // Each finalize must then fail to read it and leave the folder empty: no output and no
    // temporary file.
    for (const QString& uti : ImageDestination::typeIdentifiers()) {
        auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/out"), uti);
        ASSERT_TRUE(destination);
        destination->addImageFromSource(*source, 0);
        if (QFile::exists(png)) {
            ASSERT_TRUE(QFile::remove(png));
        }
        Error error;
        EXPECT_FALSE(destination->finalize(&error)) << qPrintable(uti);
        EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
        // Either the read or the general no-such-file code is accepted.
        EXPECT_TRUE(error.code() == NSFileReadNoSuchFileError || error.code() == NSFileNoSuchFileError) << error.code();
        EXPECT_EQ(folderEntries(dir), QStringList()) << qPrintable(uti);
    }
}

TEST(ImageDestinationFaults, ExistingDestinationIsNeverReplaced)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    const QByteArray pngBytes = readFile(png);
    // For every type, finalizing onto an existing name fails with the file-exists code, leaves
    // both files byte for byte, and adds nothing to the folder.
    for (const QString& uti : ImageDestination::typeIdentifiers()) {
        const QString existing = dir + "/taken";
        ASSERT_TRUE(writeFile(existing, "precious"));
        auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
        auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(existing), uti);
        ASSERT_TRUE(destination);
        destination->addImageFromSource(*source, 0);
        Error error;
        EXPECT_FALSE(destination->finalize(&error)) << qPrintable(uti);
        EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
        EXPECT_EQ(readFile(existing), QByteArray("precious"));
        EXPECT_EQ(readFile(png), pngBytes);
        EXPECT_EQ(folderEntries(dir), (QStringList{"shot.png", "taken"}));
    }
}

TEST(ImageDestinationFaults, DestinationAppearingDuringEncodingIsNotReplaced)
{
    // The early check passes; the name is taken while encoding: the link into place must refuse.
    const QString dir = makeTempDir();
    const QString png = dir + "/big.png";
    ASSERT_TRUE(writeImage(screenshotLikeImage(QSize(1200, 800)), png, "png"));
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/late.tiff"), kUTTypeTIFF);
    ASSERT_TRUE(destination);
    destination->addImageFromSource(*source, 0);
    // Another process takes the name after the early check, just before the link into place.
    FileFaultInjection::setBeforePlaceHook([&](const QString& path) { writeFile(path, "someone else's"); });
    Error error;
    EXPECT_FALSE(destination->finalize(&error));
    FileFaultInjection::setBeforePlaceHook(nullptr);
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    // The other writer's bytes survive, and no temporary file is left.
    EXPECT_EQ(readFile(dir + "/late.tiff"), QByteArray("someone else's"));
    EXPECT_EQ(folderEntries(dir), (QStringList{"big.png", "late.tiff"}));
}

TEST(ImageDestinationFaults, FoldersThatTakeNoFiles)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));

    Error error;
    // A missing parent folder fails at creation with NSFileNoSuchFileError.
    EXPECT_FALSE(ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/no/such/folder/a.png"), kUTTypePNG, &error));
    EXPECT_EQ(error.code(), NSFileNoSuchFileError);

    const QString readOnly = makeTempDir("ro");
    {
        // The folder is read-only only for this scope, and creation fails with the no-permission
        // code.
        ScopedFault fault(readOnly, Fault::ReadOnly);
        EXPECT_FALSE(ImageDestination::createWithURL(QUrl::fromLocalFile(readOnly + "/a.png"), kUTTypePNG, &error));
        EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    }

    const QString full = makeTempDir("full");
    for (const QString& uti : ImageDestination::typeIdentifiers()) {
        // On a full disk, creation succeeds and finalize fails with the out-of-space code, leaving
        // the folder empty.
        ScopedFault fault(full, Fault::Full);
        auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(full + "/a"), uti, &error);
        ASSERT_TRUE(destination) << "a full disk still makes files";
        destination->addImageFromSource(*source, 0);
        // Cleared so the check sees finalize's error and not one left over from an earlier step.
        error = Error();
        EXPECT_FALSE(destination->finalize(&error)) << qPrintable(uti);
        EXPECT_EQ(error.code(), NSFileWriteOutOfSpaceError) << qPrintable(uti);
        EXPECT_EQ(folderEntries(full), QStringList()) << qPrintable(uti);
    }
}

TEST(ImageDestinationFaults, ImmutableFolderRefusesTheConversion)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    const QString locked = makeTempDir("immutable");
    // Sets the immutable flag on the folder; the test is skipped where that flag cannot be set.
    ImmutableFolder immutable(locked);
    if (!immutable.isSet())
        GTEST_SKIP() << ImmutableFolder::SkipReason;
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
    Error error;
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(locked + "/a.png"), kUTTypePNG, &error);
    // The flag is lifted before the checks so the folder can be removed afterwards whatever the
    // outcome.
    immutable.lift();
    EXPECT_FALSE(destination);
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(folderEntries(locked), QStringList());
}

TEST(ImageDestinationFaults, MisuseFailsWithoutLeavingFiles)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    Error error;
    // An unsupported type is refused at creation with an error.
    EXPECT_FALSE(ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/a.heic"), QStringLiteral("public.heic"), &error));
    EXPECT_FALSE(error.isNull());

    auto empty = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/none.png"), kUTTypePNG);
    ASSERT_TRUE(empty);
    // Finalizing with no image added fails.
    EXPECT_FALSE(empty->finalize());

    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
    auto twice = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/twice.bmp"), kUTTypeBMP);
    twice->addImageFromSource(*source, 0);
    EXPECT_TRUE(twice->finalize());
    // A second finalize of the same destination fails, and twice.bmp stays as the first one wrote
    // it.
    EXPECT_FALSE(twice->finalize());

    auto badIndex = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/index.png"), kUTTypePNG);
    // Index 3 where the tests only use index 0 of this PNG source, so finalize fails.
    badIndex->addImageFromSource(*source, 3);
    EXPECT_FALSE(badIndex->finalize());
    // Only the input and the one successful output remain; each failed case left nothing.
    EXPECT_EQ(folderEntries(dir), (QStringList{"shot.png", "twice.bmp"}));
}

TEST(ImageDestinationFaults, DestinationOutlivesItsSourceObject)
{
    const QString dir = makeTempDir();
    const QString png = writePng(dir);
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(dir + "/a.gif"), kUTTypeGIF);
    {
        auto source = ImageSource::createWithURL(QUrl::fromLocalFile(png));
        // The source is destroyed at the end of this scope, before finalize, yet finalize succeeds
        // and its output opens as an image.
        destination->addImageFromSource(*source, 0);
    }
    EXPECT_TRUE(destination->finalize());
    EXPECT_TRUE(ImageSource::createWithURL(QUrl::fromLocalFile(dir + "/a.gif")));
}

} // namespace
