// Tests of DataFrame: CSV reading (awkward cases, errors), type inference, CSV writing and
// round trips, the value builder, and files (max_rows stops early, errors).
#include "frame/csv_reader.h"
#include "frame/data_frame.h"
#include "tests/support/frame_cells.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Row = std::vector<QVariant>;
using ColumnType = DataFrame::ColumnType;

using frame_cells::D;
using frame_cells::I;
using frame_cells::NA;
using frame_cells::S;
using frame_cells::same_cell;

// Checks names, column count and row count before any cell, so a size mismatch stops this helper
// before it indexes past the end. Each expected row may be shorter than the header, and its absent
// trailing cells are then expected to be missing. The ASSERTs return only from this helper, not
// from the calling test.
void expect_frame(const DataFrame& df, const QStringList& columns, const std::vector<Row>& rows)
{
    ASSERT_EQ(df.column_names(), columns);
    ASSERT_EQ(df.column_count(), columns.size());
    ASSERT_EQ(df.row_count(), static_cast<qint64>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < columns.size(); ++c) {
            // An expected row with fewer entries than columns stands for missing cells, compared
            // as an invalid QVariant; for example, {I(3)} under three columns means 3, missing,
            // missing.
            const QVariant want = static_cast<size_t>(c) < rows[r].size() ? rows[r][c] : QVariant();
            EXPECT_TRUE(same_cell(df.cell(static_cast<qint64>(r), c), want)) << "row " << r << ", column " << c;
        }
}

// Opening WriteOnly truncates, so any old contents are replaced. An open failure is recorded as a
// test failure but the path is still returned, so a later read reports the error. The path is
// returned so the call can be nested inside a read.
QString write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// ----------------------------------------------------------------------------------------------
// Reading CSV text: the awkward cases.

struct ParseCase
{
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores, and it must be unique within the suite.
    const char* name;
    // Raw bytes, so that a byte-order mark, lone CRs and bytes that are not ASCII reach both parse
    // paths unchanged.
    QByteArray text;
    QStringList columns;
    // Rows may be shorter than columns; expect_frame pads them with missing cells.
    std::vector<Row> rows;
};

class ParseCsv : public ::testing::TestWithParam<ParseCase>
{
};

// Each case is parsed twice: once from text decoded as UTF-8, and once from the raw bytes. The
// byte result must compare equal to the text result, so both entry points share every rule listed
// below.
TEST_P(ParseCsv, GivesTheExpectedFrame)
{
    const ParseCase& c = GetParam();
    const auto df = DataFrame::from_csv(QString::fromUtf8(c.text));
    ASSERT_TRUE(df);
    expect_frame(*df, c.columns, c.rows);
    // The byte path gives the same.
    EXPECT_TRUE(*DataFrame::from_csv_bytes(c.text) == *df);
}

// The lambda turns each case's name into the test name, so a failure points to the exact case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCsv,
    ::testing::Values(
        ParseCase{"simple_lf", "a,b\n1,x\n2,y\n", {"a", "b"}, {{I(1), S("x")}, {I(2), S("y")}}},
        ParseCase{"crlf", "a,b\r\n1,x\r\n2,y\r\n", {"a", "b"}, {{I(1), S("x")}, {I(2), S("y")}}},
        ParseCase{"mixed_line_ends", "a,b\r\n1,x\n2,y\r\n", {"a", "b"}, {{I(1), S("x")}, {I(2), S("y")}}},
        ParseCase{"lone_cr_line_ends", "a,b\r1,x\r2,y\r", {"a", "b"}, {{I(1), S("x")}, {I(2), S("y")}}},
        ParseCase{"utf8_bom", "\xEF\xBB\xBF" "a,b\n1,x\n", {"a", "b"}, {{I(1), S("x")}}},
        ParseCase{"utf8_bom_crlf", "\xEF\xBB\xBF" "a,b\r\n1,x\r\n", {"a", "b"}, {{I(1), S("x")}}},
        ParseCase{"doubled_quotes", "a,b\n\"say \"\"hi\"\"\",1\n", {"a", "b"}, {{S("say \"hi\""), I(1)}}},
        ParseCase{"comma_in_quotes", "a,b\n\"x,y\",1\n", {"a", "b"}, {{S("x,y"), I(1)}}},
        ParseCase{"lf_in_quotes", "a,b\n\"line1\nline2\",1\n2nd,2\n", {"a", "b"},
                  {{S("line1\nline2"), I(1)}, {S("2nd"), I(2)}}},
        ParseCase{"crlf_in_quotes", "a,b\r\n\"l1\r\nl2\",1\r\n", {"a", "b"}, {{S("l1\r\nl2"), I(1)}}},
        ParseCase{"quoted_header", "\"col, one\",\"two\"\"\"\n1,2\n", {"col, one", "two\""}, {{I(1), I(2)}}},
        ParseCase{"ragged_fewer_fields", "a,b,c\n1,2\n3\n4,5,6\n", {"a", "b", "c"},
                  {{I(1), I(2), NA}, {I(3), NA, NA}, {I(4), I(5), I(6)}}},
        ParseCase{"blank_trailing_line", "a,b\n1,2\n\n", {"a", "b"}, {{I(1), I(2)}}},
        ParseCase{"blank_trailing_crlf_lines", "a,b\r\n1,2\r\n\r\n\r\n", {"a", "b"}, {{I(1), I(2)}}},
        ParseCase{"blank_line_inside", "a\n1\n\n2\n", {"a"}, {{I(1)}, {I(2)}}},
        ParseCase{"no_final_line_end", "a,b\n1,2", {"a", "b"}, {{I(1), I(2)}}},
        ParseCase{"header_only", "a,b\n", {"a", "b"}, {}},
        ParseCase{"header_only_no_line_end", "a,b", {"a", "b"}, {}},
        ParseCase{"header_only_crlf_blank", "a,b\r\n\r\n", {"a", "b"}, {}},
        ParseCase{"empty_text", "", {}, {}},
        ParseCase{"only_line_ends", "\n\r\n\n", {}, {}},
        ParseCase{"only_bom", "\xEF\xBB\xBF", {}, {}},
        ParseCase{"spaces_are_kept", "a,b\n x , y \n", {"a", "b"}, {{S(" x "), S(" y ")}}},
        ParseCase{"empty_fields_are_missing", "a,b,c\n,,\n1,,x\n", {"a", "b", "c"},
                  {{NA, NA, NA}, {I(1), NA, S("x")}}},
        ParseCase{"quoted_empty_is_missing", "a,b\n\"\",1\n", {"a", "b"}, {{NA, I(1)}}},
        ParseCase{"single_column_quoted_empty_row", "a\n\"\"\n7\n", {"a"}, {{NA}, {I(7)}}},
        ParseCase{"empty_header_name", "a,\n1,2\n", {"a", ""}, {{I(1), I(2)}}},
        ParseCase{"utf8_text", "名前,ville\nÅsa,Zürich\n", {"名前", "ville"}, {{S("Åsa"), S("Zürich")}}},
        ParseCase{"quotes_inside_unquoted_fields", "name,height,lat\nAnn,5'11\",37°36'37.8\"N\n\"Bo\",6'\",a\"\"b\n",
                  {"name", "height", "lat"},
                  {{S("Ann"), S("5'11\""), S("37°36'37.8\"N")}, {S("Bo"), S("6'\""), S("a\"\"b")}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------
// Malformed text: CsvError with a clear message, never a crash.

struct ErrorCase
{
    const char* name;
    QByteArray text;
    std::vector<const char*> message_parts;
};

class MalformedCsv : public ::testing::TestWithParam<ErrorCase>
{
};

// Only a CsvError is caught. Any other exception escapes and gtest reports it as an error. A
// normal return reaches FAIL, so a parser that accepts malformed text fails the case.
TEST_P(MalformedCsv, ThrowsCsvErrorNamingTheLine)
{
    const ErrorCase& c = GetParam();
    try {
        DataFrame::from_csv(QString::fromUtf8(c.text));
        FAIL() << "no CsvError";
    } catch (const CsvError& e) {
        const std::string what = e.what();
        // Every part is checked even after one is absent, so a single run lists all missing
        // substrings.
        for (const char* part : c.message_parts)
            EXPECT_NE(what.find(part), std::string::npos) << "'" << part << "' not in: " << what;
    }
}

// Both quote cases show that a quote opening a field must close right before a comma or a line
// end. The height case shows that an earlier unquoted field containing quotes does not shift the
// count for the next record.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedCsv,
    ::testing::Values(
        ErrorCase{"more_fields_than_header", "a,b\n1,2\n3,4,5\n", {"line 3", "data row 2", "3 fields", "2 columns"}},
        ErrorCase{"more_fields_after_multiline_field", "a,b\n\"x\ny\",1\n3,4,5\n", {"line 4", "data row 2"}},
        ErrorCase{"more_fields_crlf", "a,b\r\n1,2,3\r\n", {"line 2", "data row 1"}},
        ErrorCase{"trailing_comma", "a,b\n1,2,\n", {"line 2", "3 fields"}},
        ErrorCase{"unterminated_quote", "a,b\n1,\"open\n2,3\n", {"line 2", "never closed"}},
        ErrorCase{"unterminated_quote_at_end", "a,b\n1,\"open", {"line 2", "unterminated"}},
        ErrorCase{"text_after_closing_quote", "a,b\n\"x\"y,1\n", {"line 2", "text after the closing quote"}},
        ErrorCase{"text_after_closing_quote_after_a_height", "a,b\n5'11\",1\n\"x\"y,1\n",
                  {"line 3", "text after the closing quote"}},
        ErrorCase{"space_after_closing_quote", "a,b\n\"x\" ,1\n", {"line 2"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------
// Per-column type inference.

struct InferCase
{
    const char* name;
    // Each value is followed by ",x" in the generated text. This keeps an empty value as an empty
    // first field, not a blank line, which the reader would skip.
    std::vector<const char*> values;  // the texts of column "v", one per row ("" = empty)
    // The kind the column must be inferred as, after all its rows are seen.
    ColumnType type;
    // Compared cell by cell with same_cell, so a NaN expectation matches a NaN cell.
    std::vector<QVariant> cells;
};

class InferColumnType : public ::testing::TestWithParam<InferCase>
{
};

// Column w always holds "x" and must come out as String. It is a control showing that inference
// runs per column and does not leak from v.
TEST_P(InferColumnType, FromCsvText)
{
    const InferCase& c = GetParam();
    QByteArray text = "v,w\n";
    for (const char* v : c.values)
        text += QByteArray(v) + ",x\n";
    const auto df = DataFrame::from_csv(QString::fromUtf8(text));
    // ASSERT and not EXPECT, since the loop below reads cells by row and would go out of range on
    // a short frame.
    ASSERT_EQ(df->row_count(), static_cast<qint64>(c.values.size()));
    EXPECT_EQ(df->column_type(0), c.type);
    EXPECT_EQ(df->column_type(1), ColumnType::String);
    for (size_t r = 0; r < c.cells.size(); ++r)
        EXPECT_TRUE(same_cell(df->cell(static_cast<qint64>(r), 0), c.cells[r])) << "row " << r;
}

// The cases show that a single text value turns the whole column to String, and that a column
// mixing integers and doubles becomes Double with every integer converted. For example,
// {"1","2.5",""} gives 1.0, 2.5 and missing. One past the 64-bit maximum no longer fits an Integer
// column, so the column becomes Double.
INSTANTIATE_TEST_SUITE_P(
    Cases, InferColumnType,
    ::testing::Values(
        InferCase{"integers", {"1", "-2", "+3", "007", "0"}, ColumnType::Integer, {I(1), I(-2), I(3), I(7), I(0)}},
        InferCase{"int64_limits",
                  {"9223372036854775807", "-9223372036854775808"},
                  ColumnType::Integer,
                  {I(std::numeric_limits<qint64>::max()), I(std::numeric_limits<qint64>::min())}},
        InferCase{"past_int64_is_double", {"9223372036854775808", "1"}, ColumnType::Double,
                  {D(9223372036854775808.0), D(1.0)}},
        InferCase{"integers_with_missing", {"1", "", "3"}, ColumnType::Integer, {I(1), NA, I(3)}},
        InferCase{"spaces_around_numbers", {" 1 ", "\t2"}, ColumnType::Integer, {I(1), I(2)}},
        InferCase{"doubles", {"1.5", "-2e3", ".5", "3.", "1E-2"}, ColumnType::Double,
                  {D(1.5), D(-2000.0), D(0.5), D(3.0), D(0.01)}},
        InferCase{"ints_and_doubles_are_doubles", {"1", "2.5", ""}, ColumnType::Double, {D(1.0), D(2.5), NA}},
        InferCase{"exponent_only", {"1e5"}, ColumnType::Double, {D(100000.0)}},
        InferCase{"nan_and_inf", {"nan", "inf", "-inf", "1"}, ColumnType::Double,
                  {D(std::nan("")), D(HUGE_VAL), D(-HUGE_VAL), D(1.0)}},
        InferCase{"numbers_and_text_are_text", {"1", "a", "2.5"}, ColumnType::String, {S("1"), S("a"), S("2.5")}},
        InferCase{"text_after_many_ints", {"1", "2", "3", "x"}, ColumnType::String, {S("1"), S("2"), S("3"), S("x")}},
        InferCase{"hex_is_text", {"0x10"}, ColumnType::String, {S("0x10")}},
        InferCase{"digits_with_junk_are_text", {"12abc", "1_000"}, ColumnType::String, {S("12abc"), S("1_000")}},
        InferCase{"booleans_are_text", {"true", "false"}, ColumnType::String, {S("true"), S("false")}},
        InferCase{"lone_sign_is_text", {"-", "+"}, ColumnType::String, {S("-"), S("+")}},
        InferCase{"all_missing_is_text", {"", ""}, ColumnType::String, {NA, NA}},
        InferCase{"blank_is_text_not_missing", {" ", "1"}, ColumnType::String, {S(" "), S("1")}}),
    [](const ::testing::TestParamInfo<InferCase>& info) { return std::string(info.param.name); });

// With no data rows there is nothing to infer from, so the column defaults to String, matching the
// all-missing case.
TEST(DataFrameInference, HeaderOnlyColumnsAreText)
{
    const auto df = DataFrame::from_csv("a,b\n");
    EXPECT_EQ(df->column_type(0), ColumnType::String);
    EXPECT_EQ(df->row_count(), 0);
}

// ----------------------------------------------------------------------------------------------
// Writing CSV.

TEST(DataFrameToCsv, QuotesOnlyWhatNeedsItAndWritesNoIndex)
{
    // Traced output: the header "b,c" is quoted because it holds a comma; "x\"y" becomes "x""y" in
    // quotes; the missing cell is an empty field; "p\nq" is quoted for its line end; "plain" and
    // -3 are bare. No index column is added.
    const DataFrame df({"a", "b,c"}, {{I(1), S("x\"y")}, {NA, S("p\nq")}, {I(-3), S("plain")}});
    EXPECT_EQ(df.to_csv(), QString("a,\"b,c\"\n1,\"x\"\"y\"\n,\"p\nq\"\n-3,plain\n"));
}

TEST(DataFrameToCsv, DoublesKeepTheirKind)
{
    // 3.0 must be written as "3.0", not "3", or reading back would infer Integer and the round
    // trip would change the column's kind. Large magnitudes use exponent form.
    const DataFrame df({"d"}, {{D(3.0)}, {D(0.1)}, {D(-2.5e300)}, {D(1e20)}});
    EXPECT_EQ(df.to_csv(), QString("d\n3.0\n0.1\n-2.5e+300\n1e+20\n"));
    const auto back = DataFrame::from_csv(df.to_csv());
    EXPECT_EQ(back->column_type(0), ColumnType::Double);
    EXPECT_TRUE(*back == df);
}

TEST(DataFrameToCsv, SingleColumnMissingValueIsNotABlankLine)
{
    // A missing cell in a one-column frame is written as "" in quotes. An empty line would be
    // skipped as blank on reading, leaving 2 rows instead of 3.
    const DataFrame df({"only"}, {{S("a")}, {NA}, {S("b")}});
    EXPECT_EQ(df.to_csv(), QString("only\na\n\"\"\nb\n"));
    EXPECT_EQ(DataFrame::from_csv(df.to_csv())->row_count(), 3);
}

TEST(DataFrameToCsv, EmptyAndHeaderOnlyFrames)
{
    // A frame with no columns writes nothing at all, not even a line end.
    EXPECT_EQ(DataFrame().to_csv(), QString());
    EXPECT_EQ(DataFrame::from_csv("")->to_csv(), QString());
    // A CRLF header is written back with a bare LF, so output line ends do not follow the input.
    EXPECT_EQ(DataFrame::from_csv("a,b\r\n")->to_csv(), QString("a,b\n"));
}

TEST(DataFrameToCsv, RoundTripKeepsQuotesCommasNewlinesAndKinds)
{
    // Covers quotes, commas and line ends in both names and cells, padded and non-ASCII text, and
    // the 64-bit edge of integers.
    const DataFrame df({"id", "text", "ratio", "when, where", "say \"x\""},
                       {
                           {I(1), S("plain"), D(0.5), S("a,b"), S("\"quoted\"")},
                           {I(2), S("line1\nline2"), D(3.0), S("crlf\r\ninside"), S("")},
                           {NA, S("  padded  "), NA, S("tab\there"), S("ünïcödé ✓")},
                           {I(-9223372036854775807LL), S("\"\""), D(-1e-300), S(","), S("\n")},
                       });
    const QString text = df.to_csv();
    const auto back = DataFrame::from_csv(text);
    // The frame read back equals df, even though df's empty text comes back as a missing cell. For
    // this comparison the two count as equal.
    EXPECT_TRUE(*back == df) << text.toStdString();
    expect_frame(*back, df.column_names(),
                 {
                     {I(1), S("plain"), D(0.5), S("a,b"), S("\"quoted\"")},
                     {I(2), S("line1\nline2"), D(3.0), S("crlf\r\ninside"), NA},
                     {NA, S("  padded  "), NA, S("tab\there"), S("ünïcödé ✓")},
                     {I(-9223372036854775807LL), S("\"\""), D(-1e-300), S(","), S("\n")},
                 });
    // Written again, the text is the same.
    EXPECT_EQ(back->to_csv(), text);
}

TEST(DataFrameToCsv, CanonicalTextSurvivesARoundTrip)
{
    // Already in the writer's own form: fields are quoted only when needed, missing values are
    // empty fields and doubles keep ".0". So reading and writing must reproduce it byte for byte.
    const QString text = "name,n,x\n\"Doe, J\",1,1.5\n\"a \"\"b\"\"\",2,\n\"multi\nline\",,2.0\n";
    EXPECT_EQ(DataFrame::from_csv(text)->to_csv(), text);
}

// Only the text's first bytes are its byte-order mark; a mark anywhere else is data, read into
// names and cells and written back byte for byte.
TEST(DataFrameToCsv, AByteOrderMarkInsideTheTextIsData)
{
    const QString bom(QChar(0xFEFF));
    struct Case {
        const char* name;
        QByteArray text;
        QStringList columns;
        std::vector<Row> rows;
        // Left empty when the expected output is the input itself; the loop falls back to text in
        // that case.
        QByteArray written;  // to_csv_bytes(), when not the text itself
    };
    // Only the very first mark in the bytes is stripped. Any later mark is an ordinary character
    // inside a name or a cell.
    const Case cases[] = {
        {"in_a_name_and_cells", "a,\xEF\xBB\xBF" "b\n\xEF\xBB\xBF" "x,1\ny,\xEF\xBB\xBF\n", {"a", bom + "b"},
         {{QVariant(bom + "x"), S("1")}, {S("y"), QVariant(bom)}}, {}},
        {"quoted", "a\n\"\xEF\xBB\xBF" "x,y\"\n", {"a"}, {{QVariant(bom + "x,y")}}, {}},
        {"twice_in_a_cell", "a\n\xEF\xBB\xBF\xEF\xBB\xBF" "z\n", {"a"}, {{QVariant(bom + bom + "z")}}, {}},
        // After the text's own mark, a second one starts the first name; written first, that
        // name is quoted so that it is not taken for the mark again.
        {"after_the_mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n1\n", {bom + "a"}, {{I(1)}},
         "\"\xEF\xBB\xBF" "a\"\n1\n"},
    };
    // Each case checks byte and text writing, then reading the output back through both entry
    // points, so the mark is treated the same way on every path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto df = DataFrame::from_csv_bytes(c.text);
        expect_frame(*df, c.columns, c.rows);
        const QByteArray written = c.written.isEmpty() ? c.text : c.written;
        EXPECT_EQ(df->to_csv_bytes(), written);
        EXPECT_EQ(df->to_csv().toUtf8(), written);
        EXPECT_TRUE(*DataFrame::from_csv_bytes(written) == *df);
        EXPECT_TRUE(*DataFrame::from_csv(df->to_csv()) == *df);
    }
}

// A NUL byte is data: kept in its cell, written back as it was, as text too.
TEST(DataFrameToCsv, ANulByteIsDataReadAndWrittenBack)
{
    using namespace std::string_literals;
    // Built from a std::string literal with the s suffix so the embedded NUL bytes are kept. A
    // plain char pointer literal would end the array at its first NUL.
    const QByteArray text = QByteArray::fromStdString("a,b\n1,\0x\n2,\"y\0\"\n3,\0\n"s);
    const auto df = DataFrame::from_csv_bytes(text);
    const QString nul(QChar(0));
    expect_frame(*df, {"a", "b"}, {{I(1), QVariant(nul + "x")}, {I(2), QVariant("y" + nul)}, {I(3), QVariant(nul)}});
    // The quoted field "y\0" is written back unquoted, so a NUL alone does not make the writer
    // quote a field.
    const QByteArray written = QByteArray::fromStdString("a,b\n1,\0x\n2,y\0\n3,\0\n"s);
    EXPECT_EQ(df->to_csv_bytes(), written);
    EXPECT_EQ(df->to_csv().toUtf8(), written);
    EXPECT_TRUE(*DataFrame::from_csv(df->to_csv()) == *df);
}

// ----------------------------------------------------------------------------------------------
// The value builder and accessors.

TEST(DataFrameBuild, EmptyFrame)
{
    // A default frame has no columns and no rows. Reading any cell, even (0, 0), gives an invalid
    // QVariant rather than failing.
    const DataFrame df;
    EXPECT_EQ(df.row_count(), 0);
    EXPECT_EQ(df.column_count(), 0);
    EXPECT_TRUE(df.column_names().isEmpty());
    EXPECT_FALSE(df.cell(0, 0).isValid());
}

TEST(DataFrameBuild, RowsKeepTheirVariantKinds)
{
    // Each column's kind comes from the variants it holds. Column i mixes int and qlonglong and
    // stays Integer. Column d mixes int, double and float and becomes Double. Columns b and mixed
    // fall back to String, with each value turned into text: true becomes "true", 1 becomes "1"
    // and 2.0 becomes "2". A default QVariant and a null QString are both missing.
    const DataFrame df({"i", "d", "s", "b", "mixed"},
                       {
                           {QVariant(1), QVariant(1), S("5"), QVariant(true), QVariant(1)},
                           {QVariant(qlonglong(2)), QVariant(2.5), S("x"), QVariant(false), S("t")},
                           {QVariant(), QVariant(float(0.25)), QVariant(QString()), QVariant(), QVariant(2.0)},
                       });
    EXPECT_EQ(df.column_type(0), ColumnType::Integer);
    EXPECT_EQ(df.column_type(1), ColumnType::Double);
    EXPECT_EQ(df.column_type(2), ColumnType::String);
    EXPECT_EQ(df.column_type(3), ColumnType::String);
    EXPECT_EQ(df.column_type(4), ColumnType::String);
    expect_frame(df, {"i", "d", "s", "b", "mixed"},
                 {
                     {I(1), D(1.0), S("5"), S("true"), S("1")},
                     {I(2), D(2.5), S("x"), S("false"), S("t")},
                     {NA, D(0.25), NA, NA, S("2")},
                 });
}

TEST(DataFrameBuild, ShortRowsArePaddedLongRowsThrow)
{
    // Missing cells fill out a short row, and an empty row gives a row of missing values. A row
    // longer than the header throws std::invalid_argument instead of being cut.
    const DataFrame df({"a", "b"}, {{I(1)}, {}});
    expect_frame(df, {"a", "b"}, {{I(1), NA}, {NA, NA}});
    EXPECT_THROW(DataFrame({"a"}, {{I(1), I(2)}}), std::invalid_argument);
}

TEST(DataFrameBuild, CellOutOfRangeIsMissingAndCopiesShare)
{
    // Every out-of-range position, negative or past the end, reads as an invalid QVariant, and
    // is_missing is true there too. column_index gives -1 for an unknown name.
    const auto df = DataFrame::from_csv("a,b\n1,2\n");
    EXPECT_FALSE(df->cell(-1, 0).isValid());
    EXPECT_FALSE(df->cell(1, 0).isValid());
    EXPECT_FALSE(df->cell(0, 2).isValid());
    EXPECT_FALSE(df->cell(0, -1).isValid());
    EXPECT_TRUE(df->is_missing(5, 5));
    EXPECT_EQ(df->column_index("b"), 1);
    EXPECT_EQ(df->column_index("zz"), -1);
    // The copy must compare equal and return the same cell values as the original.
    const DataFrame copy = *df;
    EXPECT_TRUE(copy == *df);
    EXPECT_TRUE(same_cell(copy.cell(0, 1), I(2)));
}

// The head of a text cell is exactly the start of the whole text (a surrogate pair kept whole
// or left out whole), whatever bytes the text is made of.
TEST(DataFrameCellHead, IsTheStartOfTheWholeText)
{
    // The 5 MiB of ASCII makes the text long; the other inputs put characters of 3 bytes, of 4
    // bytes with two UTF-16 units, and invalid bytes at every possible cut point.
    const QByteArray long_ascii(5 * 1024 * 1024, 'x');
    const QByteArray euro = QByteArray("\xe2\x82\xac").repeated(3000);     // 3 bytes, 1 unit
    const QByteArray emoji = QByteArray("\xf0\x9f\x98\x80").repeated(2000); // 4 bytes, 2 units
    const QByteArray invalid = QByteArray("\xff\xfe\x80").repeated(2000);   // no valid sequence
    const QByteArray mixed = "a" + emoji.left(400) + euro.left(600) + QByteArray("\xc3\xa9").repeated(900);
    // The last case holds NUL bytes, so truncation must not stop at a NUL.
    const QByteArray cases[] = {"short", long_ascii, euro, emoji, invalid, mixed, QByteArray("x\0y", 3).repeated(900)};
    for (const QByteArray& text : cases) {
        // one column of one row (a text column whatever its bytes)
        const auto df = DataFrame::from_csv_bytes("t\n\"" + text + "\"\n", {DataFrame::ColumnType::String});
        const QString whole = df->cell(0, 0).toString();
        ASSERT_FALSE(whole.isEmpty());
        // The limits cover zero, tiny cuts, and values just below, at and above 1000, so a cut can
        // land inside a multi-unit character or exactly at the end.
        for (int max_chars : {0, 1, 2, 5, 999, 1000, 1001, 4000}) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes, " + std::to_string(max_chars) + " chars");
            const auto head = df->cell_head(0, 0, max_chars);
            const QString value = head.value.toString();
            // The expected head keeps max_chars UTF-16 units, but drops one unit if the last kept
            // unit is a high surrogate. For example, with the emoji text and a limit of 5, unit 4
            // starts the third emoji, so 4 units are kept.
            int keep = std::min<int>(max_chars, whole.size());
            if (keep > 0 && keep < whole.size() && whole.at(keep - 1).isHighSurrogate())
                --keep;
            EXPECT_EQ(value.size(), keep);
            EXPECT_TRUE(value == whole.left(keep));
            // cut is true exactly when the head is shorter than the whole text; a limit at or
            // above the length gives the whole text and false.
            EXPECT_EQ(head.cut, keep < whole.size());
        }
    }
}

// Integers and doubles come back whole whatever the limit, even when 12345678901 is far longer
// than 3 characters. Missing and out-of-range cells both give an invalid value.
TEST(DataFrameCellHead, OtherCellsAsTheyAre)
{
    const auto df = DataFrame::from_csv("n,x,t\n12345678901,1.5,\n");
    EXPECT_TRUE(same_cell(df->cell_head(0, 0, 3).value, I(12345678901)));
    EXPECT_TRUE(same_cell(df->cell_head(0, 1, 1).value, D(1.5)));
    EXPECT_FALSE(df->cell_head(0, 2, 3).value.isValid());  // missing
    EXPECT_FALSE(df->cell_head(1, 0, 3).value.isValid());  // out of range
    // Only text is ever shortened, so no cell in this row reports a cut.
    for (int column = 0; column < 3; ++column)
        EXPECT_FALSE(df->cell_head(0, column, 1).cut);
}

TEST(DataFrameBuild, TextBuilderInfersLikeCsv)
{
    // The builder takes rows of text and infers kinds as the CSV reader does. Column n becomes
    // Integer, and the comma in "a,b" is not a separator here.
    DataFrameBuilder builder({"n", "t"});
    builder.add_row({"1", "a,b"});
    builder.add_row({"2"});
    EXPECT_EQ(builder.row_count(), 2);
    // The too-long row throws and is not kept; the built frame still has exactly 2 rows.
    EXPECT_THROW(builder.add_row({"1", "2", "3"}), std::invalid_argument);
    const auto df = builder.build();
    expect_frame(*df, {"n", "t"}, {{I(1), S("a,b")}, {I(2), NA}});
}

// The price text uses 17 significant digits in shortest form, so some values look like integers.
// For example, i = 4 gives "1" and i = 3 gives "0.75". The column must still come out Double, as
// in the mixed inference case.
TEST(DataFrameBuild, LargeTextParsesColumnWise)
{
    QByteArray text = "id,price,name\n";
    const int rows = 50000;
    for (int i = 0; i < rows; ++i)
        text += QByteArray::number(i) + "," + QByteArray::number(i * 0.25, 'g', 17) + ",\"name " +
                QByteArray::number(i) + "\"\n";
    const auto df = DataFrame::from_csv_bytes(text);
    ASSERT_EQ(df->row_count(), rows);
    EXPECT_EQ(df->column_type(0), ColumnType::Integer);
    EXPECT_EQ(df->column_type(1), ColumnType::Double);
    EXPECT_EQ(df->column_type(2), ColumnType::String);
    EXPECT_TRUE(same_cell(df->cell(rows - 1, 0), I(rows - 1)));
    EXPECT_TRUE(same_cell(df->cell(rows - 1, 1), D((rows - 1) * 0.25)));
    EXPECT_TRUE(same_cell(df->cell(12345, 2), S("name 12345")));
}

// ----------------------------------------------------------------------------------------------
// Files.

class DataFrameFiles : public ::testing::Test
{
protected:
    // A new, empty temporary directory for each test, removed when the fixture is destroyed.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(DataFrameFiles, WriteThenReadBack)
{
    // Without a valid directory, the paths below would point nowhere useful.
    ASSERT_TRUE(dir.isValid());
    const DataFrame df({"k", "v"}, {{I(1), S("a\nb")}, {I(2), S("c,d")}});
    const QString p = path("out.csv");
    // The old contents are longer than nothing, so matching the exact new bytes proves to_csv_file
    // replaced the file and did not leave a leftover tail.
    write_file(p, "old contents that must go away\n");
    df.to_csv_file(p);
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds exactly the bytes of to_csv_bytes, with no byte-order mark and no other
    // framing.
    EXPECT_EQ(f.readAll(), df.to_csv_bytes());
    EXPECT_TRUE(*DataFrame::read_csv_file(p) == df);
}

TEST_F(DataFrameFiles, ReadsBomAndCrlfFile)
{
    const QString p = write_file(path("bom.csv"), "\xEF\xBB\xBF" "a,b\r\n1,\"x\r\ny\"\r\n2,z\r\n");
    expect_frame(*DataFrame::read_csv_file(p), {"a", "b"}, {{I(1), S("x\r\ny")}, {I(2), S("z")}});
    // The second argument caps the data rows read. A cap of 1 still keeps the multi-line quoted
    // field whole.
    expect_frame(*DataFrame::read_csv_file(p, 1), {"a", "b"}, {{I(1), S("x\r\ny")}});
}

TEST_F(DataFrameFiles, EmptyFileGivesEmptyFrame)
{
    const QString p = write_file(path("empty.csv"), "");
    const auto df = DataFrame::read_csv_file(p, 10);
    EXPECT_EQ(df->column_count(), 0);
    EXPECT_EQ(df->row_count(), 0);
}

TEST_F(DataFrameFiles, MissingFileThrowsCsvError)
{
    // The folder does not exist. The error message must contain the full path so a user can see
    // which file failed.
    const QString p = path("no/such/file.csv");
    try {
        DataFrame::read_csv_file(p);
        FAIL() << "no CsvError";
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find(p.toStdString()), std::string::npos) << e.what();
    }
    // The capped read fails the same way on a missing file.
    EXPECT_THROW(DataFrame::read_csv_file(p, 5), CsvError);
}

TEST_F(DataFrameFiles, DirectoryThrowsCsvError)
{
    EXPECT_THROW(DataFrame::read_csv_file(dir.path()), CsvError);
}

TEST_F(DataFrameFiles, UnwritablePathThrowsCsvError)
{
    const DataFrame df({"a"}, {{I(1)}});
    // Writing into a folder that does not exist raises CsvError rather than failing silently.
    EXPECT_THROW(df.to_csv_file(path("missing_folder/out.csv")), CsvError);
}

TEST_F(DataFrameFiles, MaxRowsCounts)
{
    // A cap of 0 still reads the header, so the names are known with no rows. A negative cap also
    // gives no rows, and a cap past the end gives all 3.
    const QString p = write_file(path("small.csv"), "a\n1\n2\n3\n");
    EXPECT_EQ(DataFrame::read_csv_file(p, 0)->row_count(), 0);
    EXPECT_EQ(DataFrame::read_csv_file(p, 0)->column_names(), QStringList{"a"});
    EXPECT_EQ(DataFrame::read_csv_file(p, -4)->row_count(), 0);
    EXPECT_EQ(DataFrame::read_csv_file(p, 2)->row_count(), 2);
    EXPECT_EQ(DataFrame::read_csv_file(p, 3)->row_count(), 3);
    EXPECT_EQ(DataFrame::read_csv_file(p, 100)->row_count(), 3);
    EXPECT_EQ(DataFrame::read_csv_file(p)->row_count(), 3);
}

TEST_F(DataFrameFiles, MaxRowsReadsOnlyTheHeadOfALargeFile)
{
    ASSERT_TRUE(dir.isValid());
    const QString p = path("large.csv");
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("id,value,label\n");
        QByteArray block;
        qint64 id = 0;
        // ~48 MB of good rows, then a tail that cannot be parsed.
        while (f.size() < 48LL * 1024 * 1024) {
            block.clear();
            for (int i = 0; i < 20000; ++i, ++id)
                block += QByteArray::number(id) + "," + QByteArray::number(id % 1000) + ".5,\"label " +
                         QByteArray::number(id) + "\"\n";
            f.write(block);
        }
        // The tail has one row with too many fields and one quote that is never closed. A read
        // that reaches it throws, which shows below that the capped read stops early.
        f.write("1,2,3,4,5\n\"never closed,\n");
    }
    QElapsedTimer timer;
    timer.start();
    // This capped read must return without error, so it never reached the malformed tail.
    const auto df = DataFrame::read_csv_file(p, 1000);
    const qint64 elapsed_ms = timer.elapsed();
    ASSERT_EQ(df->row_count(), 1000);
    EXPECT_EQ(df->column_names(), (QStringList{"id", "value", "label"}));
    EXPECT_TRUE(same_cell(df->cell(0, 0), I(0)));
    EXPECT_TRUE(same_cell(df->cell(999, 0), I(999)));
    EXPECT_TRUE(same_cell(df->cell(999, 1), D(999.5)));
    EXPECT_TRUE(same_cell(df->cell(999, 2), S("label 999")));
    // Reading the whole file takes far longer (and fails on the tail); the head is immediate.
    EXPECT_LT(elapsed_ms, 1000);

    // The reader behind it took only its first block from the file.
    CsvReader reader = CsvReader::from_file(p);
    // 1001 calls to read_next must all succeed on the same file.
    for (int i = 0; i <= 1000; ++i)
        ASSERT_TRUE(reader.read_next());
    // After those calls only up to 256 KiB has been taken from a file of about 48 MiB. Yet
    // source_size reports the full size, taken without reading it all.
    EXPECT_LE(reader.bytes_read(), 256 * 1024);
    EXPECT_EQ(reader.source_size(), QFileInfo(p).size());

    // Without max_rows the malformed tail is reached.
    EXPECT_THROW(DataFrame::read_csv_file(p), CsvError);
}

}  // namespace
