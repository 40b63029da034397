/*
 * Checks how Error builds its readable texts for POSIX and Cocoa file errors. The first test looks
 * for the system's errno wording in both localizedDescription and description. The second checks
 * the sentences cocoaFile builds from an errno, a path and a save-or-open flag, and the
 * localizedFailureReason taken from the error beneath. Edge cases cover codes that are no errno, a
 * description or reason given by the caller, and a file name long enough to need shortening.
 */
#include "platform/base/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Error, POSIXErrorsSayWhyInTheirDescriptions)
{
    // Each case pairs an error with the errno wording its texts must contain; the
    // NSFilePathErrorKey entry shows that extra user info does not push that wording out.
    const struct {
        Error error;
        const char* reason;
    } cases[] = {
        {Error(NSPOSIXErrorDomain, ENOENT), "No such file or directory"},
        {Error(NSPOSIXErrorDomain, EACCES, {{NSFilePathErrorKey, "/x"}}), "Permission denied"},
        {Error(NSPOSIXErrorDomain, EALREADY), "Operation already in progress"},
        {Error::posix(ENOSPC, "/full"), "No space left on device"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.error.localizedDescription().contains(QLatin1String(c.reason)))
            << c.error.localizedDescription().toStdString();
        EXPECT_TRUE(c.error.description().contains(QLatin1String(c.reason))) << c.error.description().toStdString();
        // Unlike localizedDescription, description must open with the domain and code prefix.
        EXPECT_TRUE(c.error.description().startsWith("Error Domain=NSPOSIXErrorDomain Code="));
    }
    // The user info stays as it was made.
    EXPECT_TRUE(Error(NSPOSIXErrorDomain, ENOENT).userInfo().isEmpty());
    // A given description wins; codes that are no errno keep the generic text.
    EXPECT_EQ(Error(NSPOSIXErrorDomain, ENOENT, {{NSLocalizedDescriptionKey, "Mine"}}).localizedDescription(), "Mine");
    // Code 0 is no errno, so the generic sentence naming domain and code is expected word for
    // word.
    EXPECT_EQ(Error(NSPOSIXErrorDomain, 0).localizedDescription(),
              QString("The operation couldn’t be completed. (NSPOSIXErrorDomain error 0.)"));
    // A negative code must still give some text, not an empty string.
    EXPECT_FALSE(Error(NSPOSIXErrorDomain, -5).localizedDescription().isEmpty());
}

TEST(Error, FileErrorsSayWhatFailedAndTheSystemsReason)
{
    const QString longName = QString(300, QLatin1Char('a')) + ".png";
    const struct {
        Error error;
        const char* description;
        const char* reason;
    } cases[] = {
        {Error::cocoaFile(ENAMETOOLONG, "/shots/" + longName, true),
         "couldn’t be saved because the file name is invalid.", "File name too long"},
        {Error::cocoaFile(ENAMETOOLONG, "/shots/" + longName, false),
         "couldn’t be opened because the file name is invalid.", "File name too long"},
        {Error::cocoaFile(ENOENT, "/shots/gone.png", false), "“gone.png” couldn’t be opened because there is no such file.",
         "No such file or directory"},
        {Error::cocoaFile(EIO, "/shots/bad.png", true), "The operation couldn’t be completed.", "Input/output error"},
        // A reason of its own is kept, and is what the description tells.
        {Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
               {{NSLocalizedFailureReasonErrorKey, "Bad header."}, {NSUnderlyingErrorKey, QVariant::fromValue(Error::posix(EIO))}}),
         "The operation couldn’t be completed. Bad header.", "Bad header."},
    };
    // Each description must hold the expected sentence and must not use the generic "error 514"
    // wording, and the failure reason must equal the system's text or the reason given.
    for (const auto& c : cases) {
        const QString description = c.error.localizedDescription();
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.description))) << description.toStdString();
        EXPECT_FALSE(description.contains("error 514")) << description.toStdString();
        EXPECT_EQ(c.error.localizedFailureReason(), QString::fromUtf8(c.reason)) << description.toStdString();
    }
    // A name that long is shortened in the middle, so the sentence stays readable.
    const QString tooLong = Error::cocoaFile(ENAMETOOLONG, "/shots/" + longName, true).localizedDescription();
    EXPECT_TRUE(tooLong.startsWith("The file “aaaa")) << tooLong.toStdString();
    EXPECT_TRUE(tooLong.contains("a…a")) << tooLong.toStdString();
    EXPECT_TRUE(tooLong.contains("aa.png” couldn’t be saved")) << tooLong.toStdString();
    // The path alone has over 300 characters, so staying under 130 shows that the middle was cut.
    EXPECT_LT(tooLong.size(), 130);
    // Nothing beneath, nothing to tell.
    EXPECT_EQ(Error(NSCocoaErrorDomain, NSFileWriteUnknownError).localizedFailureReason(), QString());
}

} // namespace
