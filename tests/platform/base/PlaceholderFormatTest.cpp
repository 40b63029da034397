/*
 * Checks ovFormat, which fills %@ and positional %N$@ placeholders from its arguments, and
 * ovIsSafeLocalizedFormat, which tells whether a format uses only object placeholders that the
 * given number of arguments can fill.
 */
#include "platform/base/Error.h"
#include "platform/base/PlaceholderFormat.h"

#include <QDateTime>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

TEST(Format, FillsObjectAndPositionalPlaceholders)
{
    EXPECT_EQ(ovFormat("%@ and %@", QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a and b"));
    EXPECT_EQ(ovFormat("%2$@ before %1$@", QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("b before a"));
    // %% gives a single percent sign, and an int argument is written as its decimal value.
    EXPECT_EQ(ovFormat("100%% of %@", 3), QStringLiteral("100% of 3"));
    EXPECT_EQ(ovFormat("%@ %s (%s)", QStringLiteral("v"), "1.0", "abc"), QStringLiteral("v 1.0 (abc)"));
    EXPECT_EQ(ovFormat("%ld files", qint64(12)), QStringLiteral("12 files"));
    // A bool is written as 1, not as a word.
    EXPECT_EQ(ovFormat("flag %@", true), QStringLiteral("flag 1"));
}

TEST(Format, MissingArgumentsLeaveThePlaceholderAndNeverReadBeyond)
{
    EXPECT_EQ(ovFormat("%@ %@", QStringLiteral("x")), QStringLiteral("x %@"));
    EXPECT_EQ(ovFormat("%3$@", QStringLiteral("x")), QStringLiteral("%3$@"));
    // Specifiers it does not handle, and a lone % at the end, are copied as they stand.
    EXPECT_EQ(ovFormat("%n %x trailing %"), QStringLiteral("%n %x trailing %"));
}

TEST(Format, DescribesValuesLikeThePlatform)
{
    const QDateTime d = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    EXPECT_EQ(ovFormat("%@", d), QStringLiteral("1970-01-01 00:00:00 +0000"));
    EXPECT_EQ(ovFormat("%@", QUrl::fromLocalFile("/tmp/a b.png")), QStringLiteral("file:///tmp/a%20b.png"));
    const Error e(NSPOSIXErrorDomain, 2);
    EXPECT_TRUE(ovFormat("%@", e).startsWith(QStringLiteral("Error Domain=NSPOSIXErrorDomain Code=2")));
}

TEST(Format, LocalizedFormatsAllowOnlyObjectPlaceholdersWithinTheArguments)
{
    // Each tuple is format, argument count and expected answer: "%@ (%@)" with one argument fails
    // because the second %@ has nothing to read, and "%3$@" or "%0$@" with two arguments fall
    // outside the range 1 to 2.
    const std::tuple<const char*, int, bool> cases[] = {
        {"%@ %@ at %@", 3, true},
        {"%2$@ %1$@", 2, true},
        {"%@ (%@)", 1, false},
        {"%3$@", 2, false},
        {"%0$@", 2, false},
        {"%d", 1, false},
        {"%s", 1, false},
        {"%n", 1, false},
        {"100%%", 0, true},
        {"trailing %", 1, false},
        {"no placeholders", 0, true},
    };
    for (const auto& [format, count, safe] : cases)
        EXPECT_EQ(ovIsSafeLocalizedFormat(QString::fromUtf8(format), count), safe) << format;
}

} // namespace
