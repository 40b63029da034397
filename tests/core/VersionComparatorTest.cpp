// Version comparator: splitting into parts and the ordering rules, each case checked in
// both argument orders.
#include "core/OVStandardVersionComparator.h"

#include <gtest/gtest.h>

namespace {

const OVStandardVersionComparator& comparator()
{
    return OVStandardVersionComparator::defaultComparator();
}

// Digits form one run and other characters form another, but each period stands alone: "1..2"
// gives two periods, " beta-" keeps its space and hyphen, and an empty or null string gives no
// parts.
TEST(VersionComparator, SplitsIntoRunsAndSinglePeriods)
{
    const struct {
        QString version;
        QStringList parts;
    } cases[] = {
        {"1.0b12", {"1", ".", "0", "b", "12"}},
        {"1..2", {"1", ".", ".", "2"}},
        {"2.0 beta-3", {"2", ".", "0", " beta-", "3"}},
        {"10.13.6", {"10", ".", "13", ".", "6"}},
        {".", {"."}},
        {"", {}},
        {QString(), {}},
        // Other scripts' decimal digits are digits too.
        {"v\u0661\u0662", {"v", "\u0661\u0662"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OVStandardVersionComparator::splitVersionString(c.version), c.parts) << qPrintable(c.version);
}

// Classifies a whole part: a single period is a separator, a run of digits a number, and anything
// else, including ".." and the empty text, a string.
TEST(VersionComparator, KindOfAPart)
{
    EXPECT_EQ(OVStandardVersionComparator::typeOfCharacter("."), OVStandardVersionComparator::Separator);
    EXPECT_EQ(OVStandardVersionComparator::typeOfCharacter("12"), OVStandardVersionComparator::Number);
    EXPECT_EQ(OVStandardVersionComparator::typeOfCharacter("b"), OVStandardVersionComparator::String);
    EXPECT_EQ(OVStandardVersionComparator::typeOfCharacter(".."), OVStandardVersionComparator::String);
    EXPECT_EQ(OVStandardVersionComparator::typeOfCharacter(""), OVStandardVersionComparator::String);
}

struct OrderCase {
    QString a;
    QString b;
    NSComparisonResult expected;  // a compared with b
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

// Each row is also checked with the arguments swapped, expecting the negated result, which works
// because ascending and descending are -1 and 1 around same at 0.
TEST_P(VersionOrder, OrdersBothWays)
{
    const OrderCase& c = GetParam();
    EXPECT_EQ(comparator().compareVersion(c.a, c.b), c.expected) << qPrintable(c.a) << " vs " << qPrintable(c.b);
    EXPECT_EQ(comparator().compareVersion(c.b, c.a), NSComparisonResult(-c.expected))
        << qPrintable(c.b) << " vs " << qPrintable(c.a);
}

// Extra trailing parts make a version newer ("1.0.0" over "1.0") unless the extra part is text
// ("1.0b" under "1.0"). Text parts compare case-sensitively, so "B" orders before "b".
// "99999999999" saturates to 2147483647, so it equals that value and exceeds 2147483646.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    ::testing::Values(
        OrderCase{"1.10", "1.9", NSOrderedDescending},
        OrderCase{"1.0b10", "1.0b2", NSOrderedDescending},
        OrderCase{"1.0", "1.00", NSOrderedSame},
        OrderCase{"1.0.0", "1.0", NSOrderedDescending},
        OrderCase{"1.0.", "1.0", NSOrderedDescending},
        OrderCase{"1.0", "1.0b1", NSOrderedDescending},
        OrderCase{"1.0", "1.0a", NSOrderedDescending},
        OrderCase{"1.0b", "1.0", NSOrderedAscending},
        OrderCase{"1.0B1", "1.0b1", NSOrderedAscending},
        OrderCase{"2.4.0", "", NSOrderedDescending},
        OrderCase{"2.4.0", QString(), NSOrderedDescending},
        OrderCase{"1.1", "1..1", NSOrderedDescending},
        OrderCase{"2.4.0", "2.3.9", NSOrderedDescending},
        OrderCase{"2.4.0", "2.4.0", NSOrderedSame},
        OrderCase{"10.13.6", "10.13.6", NSOrderedSame},
        OrderCase{"", "", NSOrderedSame},
        // A text part is older than a number or a period at the same place.
        OrderCase{"1.0 beta", "1.0.1", NSOrderedAscending},
        OrderCase{"beta", "1", NSOrderedAscending},
        // Numbers compare by value as 32-bit integers, saturating.
        OrderCase{"1.007", "1.7", NSOrderedSame},
        OrderCase{"99999999999", "2147483647", NSOrderedSame},
        OrderCase{"99999999999", "2147483646", NSOrderedDescending},
        // Canonically equivalent texts are equal.
        OrderCase{"1.0\u00e9", "1.0e\u0301", NSOrderedSame}));

} // namespace
