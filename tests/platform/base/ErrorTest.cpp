#include "platform/base/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Error, POSIXErrorsSayWhyInTheirDescriptions)
{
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
        EXPECT_TRUE(c.error.description().startsWith("Error Domain=NSPOSIXErrorDomain Code="));
    }
    // The user info stays as it was made.
    EXPECT_TRUE(Error(NSPOSIXErrorDomain, ENOENT).userInfo().isEmpty());
    // A given description wins; codes that are no errno keep the generic text.
    EXPECT_EQ(Error(NSPOSIXErrorDomain, ENOENT, {{NSLocalizedDescriptionKey, "Mine"}}).localizedDescription(), "Mine");
    EXPECT_EQ(Error(NSPOSIXErrorDomain, 0).localizedDescription(),
              QString("The operation couldn’t be completed. (NSPOSIXErrorDomain error 0.)"));
    EXPECT_FALSE(Error(NSPOSIXErrorDomain, -5).localizedDescription().isEmpty());
}

} // namespace
