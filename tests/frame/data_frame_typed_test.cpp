// Tests of reading CSV text whose column kinds are given (a database's answer): text stays text,
// numbers keep every digit, a value not of its column's kind keeps the column text, in one pass
// and in chunks; and the number texts those rules rest on.
#include "frame/csv_frame_reader.h"
#include "frame/data_frame.h"
#include "frame/number_text.h"
#include "tests/support/frame_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using ColumnType = DataFrame::ColumnType;

using namespace frame_cells;

struct TypedCase {
    const char* name;
    ColumnType given;
    std::vector<const char*> values;  // column "v", one per row ("" = NULL)
    ColumnType type;                  // what the column becomes
    std::vector<QVariant> cells;
};

class TypedColumn : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedColumn, IsReadAsItsGivenKind)
{
    const TypedCase& c = GetParam();
    QByteArray text = "v,w\n";
    for (const char* v : c.values)
        text += QByteArray(v) + ",00123\n";
    const std::vector<ColumnType> types{c.given, ColumnType::String};
    const auto df = DataFrame::from_csv_bytes(text, types);
    ASSERT_EQ(df->row_count(), static_cast<qint64>(c.values.size()));
    // Read in small chunks on several threads, the frame is the same.
    int chunks = 0;
    const auto chunked = CsvFrameReader::read(
        text.constData(), static_cast<size_t>(text.size()), "CSV text", std::nullopt,
        {.threads = 3, .parallel_min_bytes = 0, .chunk_bytes = 3, .chunks_read = &chunks, .column_types = &types});
    if (c.values.size() > 1) {
        EXPECT_GT(chunks, 1);
    }
    EXPECT_TRUE(*chunked == *df);
    EXPECT_EQ(df->column_type(0), c.type);
    for (size_t r = 0; r < c.cells.size(); ++r) {
        EXPECT_TRUE(same_cell(df->cell(static_cast<qint64>(r), 0), c.cells[r])) << "row " << r;
        EXPECT_TRUE(same_cell(df->cell(static_cast<qint64>(r), 1), S("00123"))) << "row " << r;
    }
    // Written out, every value is the text it was read from (doubles in their own form).
    if (c.type != ColumnType::Double) {
        const QStringList lines = df->to_csv().split('\n');
        for (size_t r = 0; r < c.values.size(); ++r)
            EXPECT_EQ(lines[static_cast<int>(r) + 1], QString::fromUtf8(c.values[r]) + ",00123");
    }
}

const char* const DECIMAL_30 = "12345678901234567890.0123456789";
const char* const UNSIGNED_BIGINT_MAX = "18446744073709551615";

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedColumn,
    ::testing::Values(
        TypedCase{"text_that_looks_numeric_stays_text", ColumnType::String, {"00123", "007", "1e3", "-0", "NaN", ""},
                  ColumnType::String, {S("00123"), S("007"), S("1e3"), S("-0"), S("NaN"), NA}},
        TypedCase{"integers", ColumnType::Integer, {"1", "-2", "", "9223372036854775807"}, ColumnType::Integer,
                  {I(1), I(-2), NA, I(9223372036854775807LL)}},
        TypedCase{"an_integer_beyond_64_bits_keeps_the_column_exact", ColumnType::Integer,
                  {UNSIGNED_BIGINT_MAX, "1", "", "-9223372036854775809"}, ColumnType::Decimal,
                  {S(UNSIGNED_BIGINT_MAX), S("1"), NA, S("-9223372036854775809")}},
        TypedCase{"an_integer_column_with_a_fraction_is_text", ColumnType::Integer, {"1", "2.5"}, ColumnType::String,
                  {S("1"), S("2.5")}},
        TypedCase{"decimals_keep_every_digit", ColumnType::Decimal,
                  {DECIMAL_30, "-0.0000000001", "2.5000", "1E+5", "", "100"}, ColumnType::Decimal,
                  {S(DECIMAL_30), S("-0.0000000001"), S("2.5000"), S("1E+5"), NA, S("100")}},
        TypedCase{"decimal_nan_and_infinity_as_the_database_writes_them", ColumnType::Decimal,
                  {"NaN", "Infinity", "-Infinity"}, ColumnType::Decimal, {S("NaN"), S("Infinity"), S("-Infinity")}},
        TypedCase{"a_decimal_column_with_text_is_text", ColumnType::Decimal, {"12.5", "n/a"}, ColumnType::String,
                  {S("12.5"), S("n/a")}},
        TypedCase{"floats_with_nan_and_infinity", ColumnType::Double,
                  {"1.5", "NaN", "Infinity", "-Infinity", "inf", "", "1e300"}, ColumnType::Double,
                  {D(1.5), D(std::nan("")), D(HUGE_VAL), D(-HUGE_VAL), D(HUGE_VAL), NA, D(1e300)}},
        TypedCase{"a_float_column_with_text_is_text", ColumnType::Double, {"1.5", "abc"}, ColumnType::String,
                  {S("1.5"), S("abc")}},
        TypedCase{"a_column_without_values_keeps_its_kind", ColumnType::Integer, {"", ""}, ColumnType::Integer,
                  {NA, NA}},
        TypedCase{"a_decimal_column_without_values_keeps_its_kind", ColumnType::Decimal, {""}, ColumnType::Decimal,
                  {NA}}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// A quote inside an unquoted field sends a chunked read to one pass: with the kinds given.
TEST(DataFrameTyped, AQuoteInsideAnUnquotedFieldKeepsTheKindsInChunks)
{
    const QByteArray text = "height,code\n5'11\",007\n6'0\",008\n5'2\",009\n";
    const std::vector<ColumnType> types{ColumnType::String, ColumnType::String};
    const auto chunked = CsvFrameReader::read(text.constData(), static_cast<size_t>(text.size()), "CSV text",
                                              std::nullopt,
                                              {.threads = 3, .parallel_min_bytes = 0, .chunk_bytes = 3, .column_types = &types});
    EXPECT_TRUE(*chunked == *DataFrame::from_csv_bytes(text, types));
    EXPECT_EQ(chunked->column_type(1), ColumnType::String);
    EXPECT_TRUE(same_cell(chunked->cell(0, 0), S("5'11\"")));
    EXPECT_TRUE(same_cell(chunked->cell(0, 1), S("007")));
}

// Rows listed as empty texts stay texts, in one pass and in chunks; other empty fields stay
// missing; a number column and a row with a value ignore the list.
TEST(DataFrameTyped, ListedEmptyTextsAreNotMissingValues)
{
    QByteArray text = "s,n,d\n";
    for (int r = 0; r < 40; ++r)
        text += r % 3 == 2 ? "x,1,2.5\n" : ",,\n";
    const std::vector<ColumnType> types{ColumnType::String, ColumnType::Integer, ColumnType::Decimal};
    const std::vector<RowBits> empty_texts{{0, 4, 2, 99}, {0}, {1}};
    const auto one_pass = DataFrame::from_csv_bytes(text, types, empty_texts);
    const auto chunked = CsvFrameReader::read(
        text.constData(), static_cast<size_t>(text.size()), "CSV text", std::nullopt,
        {.threads = 3, .parallel_min_bytes = 0, .chunk_bytes = 16, .column_types = &types, .empty_texts = &empty_texts});
    for (const auto& df : {one_pass, chunked}) {
        EXPECT_TRUE(same_cell(df->cell(0, 0), S("")));
        EXPECT_FALSE(df->cell(0, 0).isNull());
        EXPECT_FALSE(df->is_missing(4, 0));
        EXPECT_TRUE(same_cell(df->cell(2, 0), S("x")));  // a value: the list does not change it
        EXPECT_TRUE(df->is_missing(1, 0));
        EXPECT_TRUE(df->is_missing(3, 0));
        EXPECT_TRUE(df->is_missing(0, 1));  // a number column has no empty text
        EXPECT_FALSE(df->is_missing(1, 2));  // a decimal column holds texts
        EXPECT_TRUE(df->is_missing(0, 2));
    }
    EXPECT_TRUE(*chunked == *one_pass);
    EXPECT_FALSE(*one_pass == *DataFrame::from_csv_bytes(text, types));
    // Written back, an empty text is quoted; a missing value stays an empty field.
    EXPECT_TRUE(one_pass->to_csv_bytes().startsWith("s,n,d\n\"\",,\n,,\"\"\nx,1,2.5\n"));
}

TEST(DataFrameTyped, KindsMustBeOnePerColumn)
{
    EXPECT_THROW(DataFrame::from_csv_bytes("a,b\n1,2\n", {ColumnType::Integer}), CsvError);
    EXPECT_THROW(DataFrame::from_csv_bytes("a\n1\n", {ColumnType::Integer, ColumnType::String}), CsvError);
    // Malformed text is refused as from_csv refuses it.
    EXPECT_THROW(DataFrame::from_csv_bytes("a\n1,2\n", {ColumnType::Integer}), CsvError);
    // No text: no columns, whatever the kinds.
    EXPECT_EQ(DataFrame::from_csv_bytes("", {})->column_count(), 0);
}

TEST(DataFrameTyped, HeaderAloneKeepsTheKinds)
{
    const auto df = DataFrame::from_csv_bytes("n,d,s\n", {ColumnType::Integer, ColumnType::Decimal, ColumnType::String});
    EXPECT_EQ(df->row_count(), 0);
    EXPECT_EQ(df->column_type(0), ColumnType::Integer);
    EXPECT_EQ(df->column_type(1), ColumnType::Decimal);
    EXPECT_EQ(df->column_type(2), ColumnType::String);
}

TEST(DataFrameTyped, DecimalColumnsCompareByTheirTexts)
{
    const auto a = DataFrame::from_csv_bytes("d\n1.50\n", {ColumnType::Decimal});
    EXPECT_TRUE(*a == *DataFrame::from_csv_bytes("d\n1.50\n", {ColumnType::Decimal}));
    EXPECT_FALSE(*a == *DataFrame::from_csv_bytes("d\n1.5\n", {ColumnType::Decimal}));
    // The same text as a text column is another kind of column.
    EXPECT_FALSE(*a == *DataFrame::from_csv_bytes("d\n1.50\n", {ColumnType::String}));
}

TEST(NumberText, WholeNumbersAndDecimals)
{
    const struct {
        const char* text;
        bool whole;
        bool decimal;
    } cases[] = {
        {"0", true, true},
        {"-18446744073709551616", true, true},
        {"+7", true, true},
        {"12.50", false, true},
        {".5", false, true},
        {"5.", false, true},
        {"-1E+5", false, true},
        {"1e-07", false, true},
        {"NaN", false, true},
        {"-Infinity", false, true},
        {"inf", false, true},
        {"", false, false},
        {"-", false, false},
        {".", false, false},
        {"1e", false, false},
        {"e5", false, false},
        {"1.2.3", false, false},
        {"--1", false, false},
        {" 1", false, false},
        {"1 ", false, false},
        {"0x10", false, false},
        {"1,000", false, false},
        {"nan1", false, false},
        {"Infinit", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text::is_whole_number(c.text), c.whole);
        EXPECT_EQ(number_text::is_decimal(c.text), c.decimal);
    }
}

}  // namespace
