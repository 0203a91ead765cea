/*
 * Checks that counts are rounded half up to two significant digits with no lower limit, and that
 * integers are grouped in threes with a comma, including both ends of qint64.
 */
#include "host_interfaces/misc_kit.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// No floor: small counts stay as they are, so only 0 rounds to 0.
TEST(NumberUtil, RoundsHalfUpToTwoSignificantDigits)
{
    struct Case {
        qint64 in;
        qint64 out;
    };
    // Only the third significant digit decides: 104 gives 100 but 105 gives 110, and 995 carries
    // up to 1000; negatives round by magnitude, so -149 gives -150.
    const Case cases[] = {
        {0, 0},           {1, 1},           {4, 4},
        {37, 37},         {49, 49},         {99, 99},
        {100, 100},       {104, 100},       {105, 110},
        {149, 150},       {994, 990},       {995, 1000},
        {2500, 2500},     {2549, 2500},     {2550, 2600},
        {9949, 9900},     {9950, 10000},    {10000, 10000},
        {12345, 12000},   {12500, 13000},   {99499, 99000},
        {99500, 100000},  {123456, 120000}, {987654, 990000},
        {3159398, 3200000},
        {-12345, -12000}, {-37, -37},       {-149, -150},
    };
    // The message names the input that failed.
    for (const Case& c : cases)
        EXPECT_EQ(NumberUtil::round_number_to_readable_number(c.in), c.out) << "n = " << c.in;
}

TEST(NumberUtil, ExtremeCountsStayInRange)
{
    const qint64 max = std::numeric_limits<qint64>::max();  // 9,223,372,036,854,775,807
    // The third digit of max is 2, so it rounds down to 9.2e18; rounding up would not fit in
    // qint64.
    EXPECT_EQ(NumberUtil::round_number_to_readable_number(max), 9200000000000000000LL);
    // The magnitude of min cannot be negated in qint64, yet the result stays in range.
    EXPECT_EQ(NumberUtil::round_number_to_readable_number(std::numeric_limits<qint64>::min()),
              -9200000000000000000LL);
    EXPECT_EQ(NumberUtil::round_number_to_readable_number(1000000000000000000LL), 1000000000000000000LL);
}

TEST(NumberFormatUtil, GroupsDigitsInThreesFromTheRight)
{
    const NumberFormatUtil with_separator(true);
    const std::pair<qint64, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {10000, "10,000"},
        {250000, "250,000"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {-999, "-999"},
        {std::numeric_limits<qint64>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(with_separator.format_int(n), QString::fromLatin1(text)) << "n = " << n;

    // With the separator off, the digits come out plain.
    EXPECT_EQ(NumberFormatUtil(false).format_int(1234567), QStringLiteral("1234567"));
    // A NumberFormatUtil built with no argument uses the separator.
    EXPECT_TRUE(NumberFormatUtil().use_thousand_separator);
}

}  // namespace
