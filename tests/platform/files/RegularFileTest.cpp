/*
 * Checks RegularFile::openForReading. It yields an open QFile only for a regular file, reached
 * directly or through links, and otherwise returns null with a Cocoa-domain Error. The first test
 * covers a file, a link to it, a FIFO, links to a FIFO and to a device, the folder, a missing name
 * and a dangling link, and checks the reason, code and path for each; the FIFO's reader count
 * shows it was refused without being opened. The second test checks that a long name is shortened
 * in the description while the path stays whole.
 */
#include "platform/files/RegularFile.h"
#include "support/TestEnvironment.h"
#include "support/TestFifo.h"

#include <QFile>
#include <gtest/gtest.h>

using tw::test::makeTempDir;
using tw::test::TestFifo;
using tw::test::writeFile;

namespace {

TEST(RegularFile, OpensOnlyRegularFilesAfterLinksAndNeverWaits)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/shot.png", "pixels"));
    TestFifo fifo(dir + "/pipe.png");
    ASSERT_TRUE(fifo.isValid());
    // "gone.png" is never created, so dangling.png points nowhere, while "/dev/zero" gives a link
    // to a character device.
    const std::pair<const char*, const char*> links[] = {
        {"link.png", "shot.png"}, {"fifo link.png", "pipe.png"}, {"device link.png", "/dev/zero"}, {"dangling.png", "gone.png"}};
    for (const auto& [name, target] : links)
        ASSERT_TRUE(QFile::link(QString::fromUtf8(target), dir + "/" + name));

    const struct {
        const char* name;
        const char* reason;  // nullptr: opens
        qint64 code;
    } cases[] = {
        {"shot.png", nullptr, 0},
        {"link.png", nullptr, 0},
        {"pipe.png", "It is a FIFO, not a regular file.", NSFileReadUnknownError},
        {"fifo link.png", "It is a FIFO, not a regular file.", NSFileReadUnknownError},
        {"device link.png", "It is a character device, not a regular file.", NSFileReadUnknownError},
        {"", "It is a folder, not a regular file.", NSFileReadUnknownError},
        {"missing.png", "No such file or directory", NSFileReadNoSuchFileError},
        {"dangling.png", "No such file or directory", NSFileReadNoSuchFileError},
    };
    // Missing names and dangling links get NSFileReadNoSuchFileError, and every other refusal gets
    // NSFileReadUnknownError.
    for (const auto& c : cases) {
        const QString path = dir + "/" + c.name;
        Error error;
        const std::unique_ptr<QFile> file = RegularFile::openForReading(path, &error);
        if (!c.reason) {
            ASSERT_TRUE(file) << c.name;
            EXPECT_EQ(file->readAll(), QByteArray("pixels")) << c.name;
            // On success the Error is left null, so callers can test it alone.
            EXPECT_TRUE(error.isNull()) << c.name;
            continue;
        }
        EXPECT_FALSE(file) << c.name;
        EXPECT_EQ(error.domain(), NSCocoaErrorDomain) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
        EXPECT_EQ(error.localizedFailureReason(), QString::fromUtf8(c.reason)) << c.name;
        // The path key holds the path exactly as given; for the folder case that is dir with a
        // trailing "/".
        EXPECT_EQ(error.userInfoValue(NSFilePathErrorKey).toString(), path) << c.name;
    }
    // The FIFO was never opened, not even for a moment.
    EXPECT_EQ(fifo.readersSeen(), 0);
}

TEST(RegularFile, ALongNameIsQuotedWithItsMiddleLeftOut)
{
    const QString dir = makeTempDir();
    // The name is 120 a's, 120 z's and ".png", 244 bytes, which stays under the usual 255-byte
    // limit for a name; making it a FIFO forces openForReading to fail, giving an error to
    // inspect.
    const QString name = QString(120, QLatin1Char('a')) + QString(120, QLatin1Char('z')) + ".png";
    TestFifo fifo(dir + "/" + name);
    ASSERT_TRUE(fifo.isValid());
    Error error;
    EXPECT_FALSE(RegularFile::openForReading(dir + "/" + name, &error));
    const QString description = error.userInfoValue(NSLocalizedDescriptionKey).toString();
    EXPECT_TRUE(description.startsWith("The file “aaaa")) << description.toStdString();
    EXPECT_TRUE(description.contains("a…z")) << description.toStdString();
    EXPECT_TRUE(description.contains("zzzz.png” couldn’t be opened")) << description.toStdString();
    // The description keeps the start and end of the name, joined by an ellipsis, and stays under
    // 150 characters.
    EXPECT_LT(description.size(), 150) << description.toStdString();
    // The path itself stays whole.
    EXPECT_EQ(error.userInfoValue(NSFilePathErrorKey).toString(), dir + "/" + name);
}

} // namespace
