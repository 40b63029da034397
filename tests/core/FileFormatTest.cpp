/*
 * Checks the fixed table of image formats and the error factories built on it. It covers table
 * order and contents, extension lookup that ignores case, comparison of formats by identity, and
 * the domain, code, failure reason and user info of each error constructor. The last test covers
 * the no-such-file check and the Dropbox recovery suggestion. The tests hold indices into the
 * shared table, so they depend on its order being fixed.
 */
#include "core/FileFormat.h"
#include "core/TallywickError.h"

#include <gtest/gtest.h>

namespace {

TEST(FileFormat, TableHasSixFormatsMadeOnce)
{
    const auto& formats = FileFormat::allFileFormats();
    // The order is fixed: the indices used below (0 GIF, 1 JPEG, 4 PNG, 5 TIFF) all rely on it.
    ASSERT_EQ(formats.size(), 6);
    const QStringList names{"GIF", "JPEG", "Microsoft BMP", "PDF", "PNG", "TIFF"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(formats[i]->displayDescription(), names[i]);
    // JPEG has three extensions, and lookup by any of them must find this entry.
    EXPECT_EQ(formats[1]->extensions(), (QStringList{"jpg", "jpeg", "jpe"}));
    EXPECT_EQ(formats[4]->uti(), QStringLiteral("public.png"));
    // A second call returns the same address, so the table is built once and handed out by
    // reference.
    EXPECT_EQ(&FileFormat::allFileFormats(), &formats);
    // The extensions of every format together number nine; adding or removing one anywhere changes
    // this count.
    EXPECT_EQ(FileFormat::allKnownExtensions().size(), 9);
}

TEST(FileFormat, LookupByExtensionIgnoresCase)
{
    const auto& t = FileFormat::allFileFormats();
    // Each pair is an extension and the index it should find. Unknown and empty extensions give
    // NSNotFound rather than some index.
    const std::pair<const char*, qint64> cases[] = {
        {"png", 4}, {"jpe", 1}, {"JPG", 1}, {"Tif", 5}, {"gif", 0}, {"heic", NSNotFound}, {"", NSNotFound},
    };
    for (const auto& [ext, index] : cases)
        EXPECT_EQ(ovIndexOfObjectForExtension(t, QString::fromUtf8(ext)), index) << ext;
    // Raw pointers are compared, so the lookup must return the table's own shared entry, not a new
    // object built to match it.
    EXPECT_EQ(ovFileFormatForExtension(t, "JPG").get(), t[1].get());
    // A null extension gives a null pointer rather than any entry.
    EXPECT_EQ(ovFileFormatForExtension(t, QString()), nullptr);
}

TEST(FileFormat, FormatsCompareByIdentity)
{
    const auto& t = FileFormat::allFileFormats();
    // A format made with the same UTI, description and extensions as PNG, but as a separate
    // object.
    const auto copy = FileFormat::fileFormat(t[4]->uti(), t[4]->displayDescription(), t[4]->extensions());
    // Equal fields are not enough: formats are equal only when they are the same object.
    EXPECT_FALSE(ovFileFormatsEqual(copy, t[4]));
    EXPECT_TRUE(ovFileFormatsEqual(t[4], ovFileFormatForExtension(t, "PNG")));
    // Two null pointers do not count as equal either.
    EXPECT_FALSE(ovFileFormatsEqual(nullptr, nullptr));
}

TEST(TallywickError, CodesAndTexts)
{
    const auto& t = FileFormat::allFileFormats();
    const QUrl shot = QUrl::fromLocalFile("/x/shot.jpg");
    struct Case {
        Error error;
        QString domain;
        qint64 code;
        QString reason;
    };
    // Tallywick codes 1 to 5 follow the five factories in order, and no-such-file is a
    // Cocoa-domain error with code 4. Only the first three carry a failure reason. It quotes the
    // file name and, for the write errors, the format's display description, here JPEG.
    const Case cases[] = {
        {tallywickErrorCGImageSourceCreateWithURL(shot), "Tallywick", 1, "The file “shot.jpg” couldn’t be loaded as an image."},
        {tallywickErrorCGImageDestinationFinalizeWithURL(shot, t[1]), "Tallywick", 2, "An error occurred finalizing the JPEG screenshot to “shot.jpg”."},
        {tallywickErrorCGImageDestinationCreateWithURL(shot, t[1]), "Tallywick", 3, "An error occurred trying to write the JPEG screenshot to “shot.jpg”."},
        {tallywickErrorCreateVnodeDispatchSourceForFileURL(shot), "Tallywick", 4, QString()},
        {tallywickErrorNoVnodeDispatchSource(), "Tallywick", 5, QString()},
        {tallywickErrorNoSuchFile(shot), "NSCocoaErrorDomain", 4, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.domain(), c.domain);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.localizedFailureReason(), c.reason);
    }
    // The vnode source error has no reason text but still records the URL under NSURLErrorKey.
    EXPECT_EQ(cases[3].error.userInfoValue(NSURLErrorKey).toUrl(), shot);
    // The factory that takes no arguments leaves the user info empty.
    EXPECT_TRUE(cases[4].error.userInfo().isEmpty());
}

TEST(TallywickError, NoSuchFileTestAndDropboxSuggestion)
{
    // Only the Cocoa domain counts. POSIX code 2 is rejected, Cocoa codes 260 and 4 are accepted,
    // and Cocoa 516 is not.
    EXPECT_FALSE(ov_isCocoaFileNoSuchFileError(Error(NSPOSIXErrorDomain, 2)));
    EXPECT_TRUE(ov_isCocoaFileNoSuchFileError(Error(NSCocoaErrorDomain, 260)));
    EXPECT_TRUE(ov_isCocoaFileNoSuchFileError(Error(NSCocoaErrorDomain, 4)));
    EXPECT_FALSE(ov_isCocoaFileNoSuchFileError(Error(NSCocoaErrorDomain, 516)));

    const Error plain(NSCocoaErrorDomain, 4);
    // Adding the suggestion keeps the domain and code of the original error.
    const Error with = tallywickErrorByAddingDropboxIncompatibilityInformation(plain);
    EXPECT_EQ(with.domain(), plain.domain());
    EXPECT_EQ(with.code(), 4);
    EXPECT_EQ(with.userInfo().size(), 1);
    EXPECT_TRUE(with.localizedRecoverySuggestion().startsWith("Do you have “Share screenshots using Dropbox” turned on?"));
    // Adding it a second time still leaves one user-info entry, so suggestions do not pile up.
    EXPECT_EQ(tallywickErrorByAddingDropboxIncompatibilityInformation(with).userInfo().size(), 1);
}

} // namespace
