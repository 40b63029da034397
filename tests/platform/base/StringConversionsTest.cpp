/*
 * Checks the helpers that turn text, or a QVariant, into integers, bools, doubles and floats. Each
 * reads a leading prefix and gives 0, false or a saturated bound instead of failing.
 */
#include "platform/base/StringConversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct IntegerCase {
    const char* text;
    qint64 expected;
};

TEST(StringConversions, IntegerValueFollowsPrefixAndSaturationRules)
{
    // Leading whitespace and one sign are skipped, and digits are read up to the first other
    // character, so "3.9" gives 3 and text with no digits gives 0. "9223372036854775808", one past
    // the qint64 maximum, saturates to that maximum, as does any longer number.
    const IntegerCase cases[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+8", 8},
        {"\t\n 12 34", 12},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"3.9", 3},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::numeric_limits<qint64>::max()},
        {"99999999999999999999999", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"-99999999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovIntegerValue(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(StringConversions, BoolValueReadsTheFirstSignificantCharacter)
{
    // After whitespace, a sign and leading zeros, a Y, T or any digit from 1 to 9 means true, in
    // upper or lower case. So "+0007" and "-0001" are true, while "000" and "-" are false.
    const std::pair<const char*, bool> cases[] = {
        {"YES", true}, {"yes", true}, {"Y", true}, {"true", true}, {"T", true},
        {"1", true}, {"9", true}, {"  +0007", true}, {"-0001", true},
        {"NO", false}, {"false", false}, {"0", false}, {"000", false}, {"", false},
        {"  ", false}, {"x", false}, {"-", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ovBoolValue(QString::fromUtf8(text)), expected) << text;
}

TEST(StringConversions, DoubleValueReadsTheLongestNumericPrefix)
{
    EXPECT_DOUBLE_EQ(ovDoubleValue(QStringLiteral(" 2.5kg")), 2.5);
    EXPECT_DOUBLE_EQ(ovDoubleValue(QStringLiteral("-1e3x")), -1000.0);
    // "1e" has no exponent digits, so only "1" is read.
    EXPECT_DOUBLE_EQ(ovDoubleValue(QStringLiteral("1e")), 1.0);
    EXPECT_DOUBLE_EQ(ovDoubleValue(QStringLiteral(".5")), 0.5);
    EXPECT_DOUBLE_EQ(ovDoubleValue(QStringLiteral("abc")), 0.0);
    EXPECT_TRUE(std::isinf(ovDoubleValue(QStringLiteral("1e999"))));
    EXPECT_FLOAT_EQ(ovFloatValue(QStringLiteral("9.25")), 9.25f);
}

TEST(StringConversions, VariantConversionsAcceptNumbersAndTextsOnly)
{
    bool ok = true;
    // A list is neither a number nor text, so the result is 0 and ok is set to false.
    EXPECT_EQ(ovVariantIntegerValue(QVariant(QVariantList{1, 2}), &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ovVariantBoolValue(QVariant(QVariantMap{{"a", true}})));
    EXPECT_EQ(ovVariantIntegerValue(QVariant(true)), 1);
    // 7.9 loses its fraction, 1e300 saturates to the qint64 maximum, and NaN gives 0.
    EXPECT_EQ(ovVariantIntegerValue(QVariant(7.9)), 7);
    EXPECT_EQ(ovVariantIntegerValue(QVariant(1e300)), std::numeric_limits<qint64>::max());
    EXPECT_EQ(ovVariantIntegerValue(QVariant(std::nan(""))), 0);
    EXPECT_EQ(ovVariantIntegerValue(QVariant(QStringLiteral("12"))), 12);
    EXPECT_TRUE(ovVariantBoolValue(QVariant(0.5)));
    EXPECT_TRUE(ovVariantBoolValue(QVariant(QStringLiteral("YES"))));
    // The largest unsigned value does not fit in qint64, so it saturates to the qint64 maximum.
    EXPECT_EQ(ovVariantIntegerValue(QVariant(qulonglong(std::numeric_limits<quint64>::max()))),
              std::numeric_limits<qint64>::max());
}

} // namespace
