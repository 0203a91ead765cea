/*
 * Checks the integer arithmetic behind sampling choices: the starting percentage taken from a row
 * estimate, rows for a percentage and its inverse, and rounding of a row count for display. It
 * also covers formatting and strict parsing of comma-grouped counts, and the one-line summary of
 * sampling settings. Case tables sit at and just below each boundary, so a moved threshold or a
 * changed rounding rule fails as a named case.
 */
#include "scout_sample/preview_manager.h"
#include "scout_sample/sampling_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using korvanecore::KRVEng;

TEST(SamplingMath, InitialPercentageAtEveryBound)
{
    // Estimates below 10,000 read 100 percent, and the value steps down at 10k, 25k, 50k, 100k,
    // 250k and 500k. For example, 24999 gives 50 and 25000 gives 20; everything from 500,000 up to
    // the qint64 maximum gives 1.
    const std::pair<qint64, int> cases[] = {
        {0, 100},     {9999, 100},   {10000, 50},  {24999, 50},  {25000, 20},
        {49999, 20},  {50000, 10},   {99999, 10},  {100000, 5},  {249999, 5},
        {250000, 2},  {499999, 2},   {500000, 1},  {std::numeric_limits<qint64>::max(), 1},
    };
    for (const auto& [estimate, percentage] : cases) {
        // PreviewManager's helper and SamplingMath must agree at every bound.
        EXPECT_EQ(PreviewManager::_calculate_initial_row_count_percentage(estimate), percentage)
            << "estimate " << estimate;
        EXPECT_EQ(SamplingMath::initial_row_count_percentage(estimate), percentage) << "estimate " << estimate;
    }
}

TEST(SamplingMath, RowsAndPercentagesAreCutTowardZero)
{
    // Rows are total times percentage over 100, truncated: 999 at 50 percent is 499.5, which gives
    // 499.
    EXPECT_EQ(SamplingMath::rows_for_percentage(30000, 20), 6000);
    EXPECT_EQ(SamplingMath::rows_for_percentage(999, 50), 499);  // 499.5
    EXPECT_EQ(SamplingMath::rows_for_percentage(1, 1), 0);       // 0.01
    EXPECT_EQ(SamplingMath::rows_for_percentage(0, 100), 0);

    // The inverse is rows times 100 over the estimate, truncated: 2999 of 10000 is 29.99, which
    // gives 29.
    EXPECT_EQ(SamplingMath::percentage_for_rows(2500, 10000), 25);
    EXPECT_EQ(SamplingMath::percentage_for_rows(2999, 10000), 29);  // 29.99
    EXPECT_EQ(SamplingMath::percentage_for_rows(50, 10000), 0);
    EXPECT_EQ(SamplingMath::percentage_for_rows(500, 0), 0);       // no estimate to divide by
    // far beyond the int range: held there instead of overflowing
    EXPECT_EQ(SamplingMath::percentage_for_rows(std::numeric_limits<qint64>::max(), 1),
              std::numeric_limits<int>::max());
}

TEST(SamplingMath, ReadableRowCountNeverShowsZero)
{
    // Zero becomes 100 rather than 0; small counts pass unchanged, and 12345 is shown as 12000.
    EXPECT_EQ(SamplingMath::readable_row_count(0), 100);
    EXPECT_EQ(SamplingMath::readable_row_count(4), 4);
    EXPECT_EQ(SamplingMath::readable_row_count(37), 37);
    EXPECT_EQ(SamplingMath::readable_row_count(6000), 6000);
    EXPECT_EQ(SamplingMath::readable_row_count(12345), 12000);
}

TEST(SamplingMath, RowCountText)
{
    // Digits are grouped in threes with commas, with no separator below 1000.
    const std::pair<qint64, const char*> formats[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {10000, "10,000"}, {250000, "250,000"}, {1234567, "1,234,567"},
    };
    for (const auto& [rows, text] : formats)
        EXPECT_EQ(SamplingMath::format_row_count(rows), QString::fromLatin1(text));

    struct Parse {
        const char* text;
        std::optional<qint64> value;
    };
    // Only ASCII digits and commas are accepted, and commas are dropped wherever they sit, so
    // "1,2,3" is 123 and ",5," is 5. Text that is empty, only commas, signed, decimal, spaced,
    // mixed with letters, or above the qint64 maximum yields nullopt.
    const Parse parses[] = {
        {"10,000", 10000},
        {"1,2,3", 123},
        {"007", 7},
        {"0", 0},
        {",5,", 5},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"", std::nullopt},
        {",,,", std::nullopt},
        {"12a", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5.0", std::nullopt},
        {"1 2", std::nullopt},
        {" 12", std::nullopt},
        {"9223372036854775808", std::nullopt},    // one past the 64-bit range
        {"123456789012345678901", std::nullopt},  // 21 digits
    };
    for (const Parse& p : parses)
        EXPECT_EQ(SamplingMath::parse_row_count(QString::fromLatin1(p.text)), p.value) << "text '" << p.text << "'";
    // what a sampling field stands for is held below any overflow
    EXPECT_EQ(SamplingMath::read_row_count("9223372036854775807"), SamplingMath::MAX_ROW_COUNT);
    EXPECT_EQ(SamplingMath::read_row_count("1,000,000,000,000"), SamplingMath::MAX_ROW_COUNT);
    // Because 999,999,999,999 comes back unchanged while 10^12 is clamped, MAX_ROW_COUNT lies
    // between those two values.
    EXPECT_EQ(SamplingMath::read_row_count("999,999,999,999"), 999'999'999'999);
    EXPECT_EQ(SamplingMath::read_row_count("x"), std::nullopt);
    // digits of other scripts are not 0-9
    EXPECT_EQ(SamplingMath::parse_row_count(QString::fromUtf8("\xd9\xa3")), std::nullopt);  // ARABIC-INDIC THREE
    // what is written reads back
    for (qint64 rows : {qint64(0), qint64(7), qint64(10000), qint64(987654321)})
        EXPECT_EQ(SamplingMath::parse_row_count(SamplingMath::format_row_count(rows)), rows);
}

TEST(SamplingMath, AdvancedSummary)
{
    struct Case {
        SamplingSettings settings;
        std::optional<QString> text;
    };
    // In these cases, the node row count appears only when it exceeds the app count, and the
    // engine appears only when it is not PANDAS. When both appear, rows come before the engine,
    // joined by a comma.
    const Case cases[] = {
        {{}, std::nullopt},
        {{.engine = KRVEng::PANDAS, .sample_size_node = 100, .sample_size_app = 100}, std::nullopt},
        {{.sample_size_node = 50000, .sample_size_app = 50000}, std::nullopt},
        {{.sample_size_node = 50000}, std::nullopt},
        {{.sample_size_node = 100, .sample_size_app = 200}, std::nullopt},
        {{.engine = KRVEng::SPARK}, "{ Engine : SPARK }"},
        {{.engine = KRVEng::DASK, .sample_size_node = 10, .sample_size_app = 10}, "{ Engine : DASK }"},
        {{.engine = KRVEng::PANDAS, .sample_size_node = 50000, .sample_size_app = 12000},
         "{ Read Rows in Node: 50000 }"},
        {{.engine = KRVEng::RAPIDS_MULTI, .sample_size_node = 200000, .sample_size_app = 50000},
         "{ Read Rows in Node: 200000, Engine : RAPIDS_MULTI }"},
        {{.engine = KRVEng::RAPIDS, .sample_size_node = 1234567, .sample_size_app = 1},
         "{ Read Rows in Node: 1234567, Engine : RAPIDS }"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplingMath::advanced_settings_description(c.settings), c.text) << c.text.value_or("absent").toStdString();
}


}  // namespace
