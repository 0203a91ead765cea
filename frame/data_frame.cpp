/*
 * Holds a table as column data shared by every copy of a DataFrame, and moves it to and from CSV.
 * Rows come in either as QVariant cells, where each column's type is taken from its values, or as
 * UTF-8 fields through DataFrameBuilder. The builder collects every column as text, and build()
 * reads each column as integers, else as doubles, else leaves it text. A number column keeps a
 * value vector and a missing flag per row. A text column keeps its bytes with offsets. Writing CSV
 * quotes empty texts and a lone missing field as "", so reading the output back keeps them apart
 * from missing values and blank lines.
 */
#include "frame/data_frame.h"

#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/csv_writer.h"
#include "frame/data_frame_storage.h"
#include "frame/number_text.h"
#include "frame/utf8_text.h"

#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using Column = DataFrame::Column;
using ColumnType = DataFrame::ColumnType;

// Reads every value of a collected text column with `parse` into `values`, and gives the column
// that type; false, leaving the column as it was, when a value does not read.
template <class T, class Parse>
bool read_values_as(Column& col, qint64 rows, ColumnType type, Column::Vector<T> Column::*values, Parse parse)
{
    Column::Vector<T> read;
    Column::Vector<std::uint8_t> missing(static_cast<size_t>(rows), 0);
    read.reserve(static_cast<size_t>(rows));
    for (qint64 r = 0; r < rows; ++r) {
        const std::string_view s = col.text_at(r);
        T v{};
        // An empty text is missing and keeps a zero T in its slot, so values and flags stay
        // aligned row by row.
        if (s.empty())
            missing[r] = 1;
        else if (!parse(s, v))
            return false;
        read.push_back(v);
    }
    col.type = type;
    col.*values = std::move(read);
    col.missing = std::move(missing);
    // Swapping with empty containers frees the text buffer and offsets rather than only clearing
    // them; the column then holds numbers alone.
    Column::Text().swap(col.text);
    Column::Vector<qint64>().swap(col.offsets);
    return true;
}

bool read_integers(Column& col, qint64 rows)
{
    return read_values_as(col, rows, ColumnType::Integer, &Column::ints, number_text::parse_int);
}

bool read_doubles(Column& col, qint64 rows)
{
    return read_values_as(col, rows, ColumnType::Double, &Column::doubles, number_text::parse_double);
}

// Whether every value of a text column satisfies `test`.
template <class Test>
bool all_values(const Column& col, qint64 rows, Test test)
{
    for (qint64 r = 0; r < rows; ++r)
        if (!col.is_missing(r) && !test(col.text_at(r)))
            return false;
    return true;
}

// Turns a collected text column into its inferred kind.
void infer(Column& col, qint64 rows)
{
    if (col.text.empty())
        return;  // no value at all: stays a (missing) text column
    // Integers are tried first. For values "3" and "2.5", read_integers fails on "2.5" and leaves
    // the text, then read_doubles reads both. If doubles fail too, the column stays text.
    if (!read_integers(col, rows))
        read_doubles(col, rows);
}

void append_int(QByteArray& out, qint64 v)
{
    // 32 bytes hold any 64-bit integer in decimal (at most 20 characters with the sign).
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    out.append(buf, static_cast<int>(res.ptr - buf));
}

void append_double(QByteArray& out, double v)
{
    char buf[64];
    // to_chars without a format gives the shortest text that reads back to the same double, so a
    // write followed by a read keeps the value.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    out.append(s.data(), static_cast<int>(s.size()));
    if (s.find_first_of(".eni") == std::string_view::npos)  // "3" -> "3.0"; keeps "inf", "nan", "1e+20"
        out.append(".0");
}

// ULongLong is not listed; value_kind decides it by size.
bool is_integer_type(int t)
{
    switch (t) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool is_missing_value(const QVariant& v)
{
    // Invalid, null and empty string or byte-array variants are missing cells; a 0 is a value.
    if (!v.isValid() || v.isNull())
        return true;
    const int t = v.userType();
    if (t == QMetaType::QString)
        return v.toString().isEmpty();
    if (t == QMetaType::QByteArray)
        return v.toByteArray().isEmpty();
    return false;
}

ColumnType value_kind(const QVariant& v)
{
    const int t = v.userType();
    if (is_integer_type(t))
        return ColumnType::Integer;
    // An unsigned value above qint64's max, such as 2^63, makes the column Double, as ints could
    // not hold it.
    if (t == QMetaType::ULongLong)
        return v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()) ? ColumnType::Double
                                                                                              : ColumnType::Integer;
    if (t == QMetaType::Double || t == QMetaType::Float)
        return ColumnType::Double;
    // Any other type becomes text through toString() when the column is filled.
    return ColumnType::String;
}

// The first `max_chars` UTF-16 units of `text` (never half a surrogate pair); cut when the text
// goes on after them, or `goes_on` says that more followed what `text` holds. Copies no more
// than what it keeps.
DataFrame::CellHead text_head(const QString& text, int max_chars, bool goes_on)
{
    if (text.size() <= max_chars)
        return {.value = QVariant(text), .cut = goes_on};
    int keep = max_chars;
    // Stepping back from a high surrogate keeps a pair whole. With max_chars 3 and a pair opening
    // at the third unit, only 2 units are kept.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return {.value = QVariant(text.left(keep)), .cut = true};
}

}  // namespace

void read_column_as(Column& col, qint64 rows, ColumnType type)
{
    // Unlike infer(), the type is asked for. When the values do not read as that type, the column
    // keeps its text and its String type, except as below.
    switch (type) {
    case ColumnType::Integer:
        // A column that parse_int rejects, but whose present values all pass is_whole_number,
        // keeps its exact text and is typed Decimal.
        if (!read_integers(col, rows) && all_values(col, rows, number_text::is_whole_number))
            col.type = ColumnType::Decimal;  // beyond 64 bits: kept exact
        break;
    case ColumnType::Double:
        read_doubles(col, rows);
        break;
    case ColumnType::Decimal:
        // Decimal never converts the text; only the type changes, and only when every present
        // value passes is_decimal.
        if (all_values(col, rows, number_text::is_decimal))
            col.type = ColumnType::Decimal;
        break;
    case ColumnType::String:
        break;
    }
}

void mark_empty_texts(Column& column, qint64 column_rows, const RowBits& rows)
{
    // Number columns have no offsets to look at.
    if (!column.holds_text())
        return;
    rows.for_each([&](qint64 r) {
        // Rows past the column's length are ignored. A row whose text spans zero bytes (equal
        // neighbouring offsets) goes into empty_texts.
        if (r < column_rows && column.offsets[r + 1] == column.offsets[r])
            column.empty_texts.insert(r);
    });
}

// ---------------------------------------------------------------------------------------------

DataFrame::DataFrame() : _data(std::make_shared<Data>()) {}

DataFrame::DataFrame(std::shared_ptr<const Data> data) : _data(std::move(data)) {}

DataFrame::DataFrame(QStringList columns, std::vector<std::vector<QVariant>> rows)
{
    auto data = std::make_shared<Data>();
    const int ncols = columns.size();
    const qint64 nrows = static_cast<qint64>(rows.size());
    // A row may be shorter than the header, and its tail then reads as missing cells, but it may
    // not be longer. The check runs before anything is built.
    for (qint64 r = 0; r < nrows; ++r)
        if (rows[r].size() > static_cast<size_t>(ncols))
            throw std::invalid_argument(QStringLiteral("DataFrame: row %1 has %2 cells, but there are %3 columns")
                                            .arg(r)
                                            .arg(rows[r].size())
                                            .arg(ncols)
                                            .toStdString());
    data->names = std::move(columns);
    data->rows = nrows;
    data->columns.resize(static_cast<size_t>(ncols));
    static const QVariant none;
    for (int c = 0; c < ncols; ++c) {
        auto value = [&](qint64 r) -> const QVariant& {
            return static_cast<size_t>(c) < rows[r].size() ? rows[r][c] : none;
        };
        bool any = false;
        // The kind starts at Integer and only widens: one Double makes the column Double, and one
        // non-number makes it String and ends the scan. Cells [1, 2.5, "x"] give String and [1,
        // 2.5] give Double. A column with no present value is String.
        ColumnType kind = ColumnType::Integer;
        for (qint64 r = 0; r < nrows; ++r) {
            const QVariant& v = value(r);
            if (is_missing_value(v))
                continue;
            any = true;
            const ColumnType k = value_kind(v);
            if (k == ColumnType::String) {
                kind = k;
                break;
            }
            if (k == ColumnType::Double)
                kind = k;
        }
        Column& col = data->columns[c];
        col.type = any ? kind : ColumnType::String;
        if (col.type != ColumnType::String) {
            // Number columns get missing flags and values sized to every row; offsets belong to
            // text columns only.
            col.offsets.clear();
            col.missing.assign(static_cast<size_t>(nrows), 0);
            if (col.type == ColumnType::Integer)
                col.ints.assign(static_cast<size_t>(nrows), 0);
            else
                col.doubles.assign(static_cast<size_t>(nrows), 0.0);
        }
        for (qint64 r = 0; r < nrows; ++r) {
            const QVariant& v = value(r);
            const bool miss = is_missing_value(v);
            switch (col.type) {
            case ColumnType::Integer:
                if (miss)
                    col.missing[r] = 1;
                else
                    col.ints[r] = v.toLongLong();
                break;
            case ColumnType::Double:
                if (miss)
                    col.missing[r] = 1;
                else
                    col.doubles[r] = v.toDouble();
                break;
            case ColumnType::String:
            case ColumnType::Decimal: {  // (values never make a Decimal column)
                // A missing cell is pushed as an empty text.
                const QByteArray utf8 = miss ? QByteArray() : v.toString().toUtf8();
                col.push_text(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
                break;
            }
            }
        }
    }
    _data = std::move(data);
}

std::shared_ptr<DataFrame> DataFrame::from_csv(const QString& text)
{
    return from_csv_bytes(text.toUtf8());
}

std::shared_ptr<DataFrame> DataFrame::from_csv_bytes(const QByteArray& utf8)
{
    // "CSV text" is the source named in error messages.
    return CsvFrameReader::read(utf8.constData(), static_cast<size_t>(utf8.size()), QStringLiteral("CSV text"));
}

std::shared_ptr<DataFrame> DataFrame::from_csv_bytes(const QByteArray& utf8, const std::vector<ColumnType>& column_types,
                                                     const std::vector<RowBits>& empty_texts)
{
    // The given column types and empty-text rows are handed to the reader along with the bytes.
    return CsvFrameReader::read(utf8.constData(), static_cast<size_t>(utf8.size()), QStringLiteral("CSV text"),
                                std::nullopt, {.column_types = &column_types, .empty_texts = &empty_texts});
}

std::shared_ptr<DataFrame> DataFrame::read_csv_file(const QString& path, std::optional<qint64> max_rows)
{
    return CsvFrameReader::read_file(path, max_rows);
}

std::shared_ptr<DataFrame> DataFrame::read_csv(CsvReader& reader, std::optional<qint64> max_rows)
{
    // The first record is the header; with no record at all the result is an empty frame.
    if (!reader.read_next())
        return std::make_shared<DataFrame>();
    const QStringList names = reader.fields();
    const int ncols = names.size();
    // A negative max_rows counts as 0, which reads the header only. No max_rows gives -1, meaning
    // no limit.
    const qint64 limit = max_rows ? std::max<qint64>(0, *max_rows) : -1;
    DataFrameBuilder builder(names);
    std::vector<std::string_view> fields;
    // The limit is tested before read_next(), so no record past the limit is taken from the
    // reader.
    while ((limit < 0 || builder.row_count() < limit) && reader.read_next()) {
        const int n = reader.field_count();
        // A shorter row is allowed and padded by add_row_utf8. A longer row is an error naming the
        // line and the data row.
        if (n > ncols)
            throw CsvError(QStringLiteral("Malformed %1 on line %2 (data row %3): the row has %4 fields, but "
                                          "the header has %5 columns")
                               .arg(reader.source_name())
                               .arg(reader.line())
                               .arg(reader.index())
                               .arg(n)
                               .arg(ncols)
                               .toStdString());
        fields.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            fields[i] = reader.field_utf8(i);
        builder.add_row_utf8(fields.data(), n);
    }
    return builder.build();
}

qint64 DataFrame::row_count() const
{
    return _data->rows;
}

int DataFrame::column_count() const
{
    return static_cast<int>(_data->columns.size());
}

QStringList DataFrame::column_names() const
{
    return _data->names;
}

int DataFrame::column_index(const QString& name) const
{
    return _data->names.indexOf(name);
}

DataFrame::ColumnType DataFrame::column_type(int column) const
{
    // An out-of-range column reads as String, and is_missing() reports out-of-range cells as
    // missing, rather than failing.
    if (column < 0 || column >= column_count())
        return ColumnType::String;
    return _data->columns[column].type;
}

bool DataFrame::is_missing(qint64 row, int column) const
{
    if (row < 0 || row >= _data->rows || column < 0 || column >= column_count())
        return true;
    return _data->columns[column].is_missing(row);
}

QVariant DataFrame::cell(qint64 row, int column) const
{
    if (is_missing(row, column))
        return QVariant();
    const Column& col = _data->columns[column];
    switch (col.type) {
    case ColumnType::Integer:
        return QVariant(static_cast<qlonglong>(col.ints[row]));
    case ColumnType::Double:
        return QVariant(col.doubles[row]);
    case ColumnType::String:
    case ColumnType::Decimal:
        if (col.text_at(row).empty())
            return QVariant(QStringLiteral(""));  // an empty text, not null as a missing value is
        return QVariant(utf8_text::to_qstring(col.text_at(row)));
    }
    return QVariant();
}

DataFrame::CellHead DataFrame::cell_head(qint64 row, int column, int max_chars) const
{
    if (is_missing(row, column))
        return {};
    const Column& col = _data->columns[column];
    // A number cell is short, so it is returned whole through cell().
    if (!col.holds_text())
        return {.value = cell(row, column)};
    max_chars = std::max(max_chars, 0);
    std::string_view text = col.text_at(row);
    // No UTF-8 sequence (nor an invalid byte) gives fewer UTF-16 units than a third of its
    // bytes, so this many bytes give more than max_chars units whenever the text goes on.
    const size_t window = (static_cast<size_t>(max_chars) + 2) * 3;
    // With max_chars 10 the window is 36 bytes, so even a 1 MB text converts at most its first 36
    // bytes.
    if (text.size() > window) {
        size_t end = window;
        // back to the start of a sequence: no character is read half
        for (int i = 0; i < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
            --end;
        text = text.substr(0, end);
    }
    // goes_on is true when the window cut bytes off, so the head is reported cut even if the kept
    // units fit within max_chars.
    return text_head(utf8_text::to_qstring(text), max_chars, text.size() < col.text_at(row).size());
}

DataFrame::CellHead DataFrame::column_name_head(int column, int max_chars) const
{
    if (column < 0 || column >= _data->names.size())
        return {};
    return text_head(_data->names.at(column), std::max(max_chars, 0), false);
}

QByteArray DataFrame::to_csv_bytes() const
{
    const int ncols = column_count();
    QByteArray out;
    if (ncols == 0)
        return out;
    size_t estimate = 64;
    for (const Column& col : _data->columns)
        estimate += col.text.size() + static_cast<size_t>(_data->rows) * (col.holds_text() ? 1 : 12);
    out.reserve(static_cast<int>(std::min<size_t>(estimate, std::numeric_limits<int>::max() / 2)));
    csv_writer::append_record(out, _data->names);
    for (qint64 r = 0; r < _data->rows; ++r) {
        if (ncols == 1 && _data->columns[0].is_missing(r)) {
            out.append("\"\"\n");  // a lone empty field would be a blank line, which is skipped
            continue;
        }
        for (int c = 0; c < ncols; ++c) {
            if (c)
                out.append(',');
            const Column& col = _data->columns[c];
            // A missing cell writes nothing between its commas.
            if (col.is_missing(r))
                continue;
            switch (col.type) {
            case ColumnType::Integer:
                append_int(out, col.ints[r]);
                break;
            case ColumnType::Double:
                append_double(out, col.doubles[r]);
                break;
            case ColumnType::String:
            case ColumnType::Decimal:
                if (col.text_at(r).empty())
                    out.append("\"\"");  // an empty text, not a missing value
                else
                    csv_writer::append_field(out, col.text_at(r));
                break;
            }
        }
        out.append('\n');
    }
    return out;
}

QString DataFrame::to_csv() const
{
    return utf8_text::to_qstring(to_csv_bytes());
}

void DataFrame::to_csv_file(const QString& path) const
{
    const QByteArray bytes = to_csv_bytes();
    // QSaveFile writes to a temporary file and replaces `path` only on commit(), so a failed write
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw CsvError(
            QStringLiteral("Cannot write CSV file '%1': %2").arg(path, file.errorString()).toStdString());
    // A short write is caught before commit(); either failure takes its message from the file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw CsvError(
            QStringLiteral("Cannot write CSV file '%1': %2").arg(path, file.errorString()).toStdString());
}

bool DataFrame::operator==(const DataFrame& other) const
{
    // Frames sharing one Data are equal without comparing cells.
    if (_data == other._data)
        return true;
    if (_data->names != other._data->names || _data->rows != other._data->rows)
        return false;
    for (int c = 0; c < column_count(); ++c) {
        const Column& a = _data->columns[c];
        const Column& b = other._data->columns[c];
        if (a.type != b.type)
            return false;
        for (qint64 r = 0; r < _data->rows; ++r) {
            const bool ma = a.is_missing(r);
            if (ma != b.is_missing(r))
                return false;
            if (ma)
                continue;
            switch (a.type) {
            case ColumnType::Integer:
                if (a.ints[r] != b.ints[r])
                    return false;
                break;
            case ColumnType::Double:
                // NaN counts as equal to NaN here, so a frame equals its copy even with NaN cells;
                // 0.0 and -0.0 are also equal.
                if (!(a.doubles[r] == b.doubles[r] || (std::isnan(a.doubles[r]) && std::isnan(b.doubles[r]))))
                    return false;
                break;
            case ColumnType::String:
            case ColumnType::Decimal:
                // Text compares byte for byte, so Decimal values "1.0" and "1.00" differ.
                if (a.text_at(r) != b.text_at(r))
                    return false;
                break;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

DataFrameBuilder::DataFrameBuilder(QStringList columns)
    : _columns(std::move(columns)), _raw(static_cast<size_t>(_columns.size()))
{
}

DataFrameBuilder::~DataFrameBuilder() = default;

void DataFrameBuilder::add_row_utf8(const std::string_view* fields, int count)
{
    // _raw holds one text column per header name.
    const int ncols = static_cast<int>(_raw.size());
    if (count > ncols)
        throw std::invalid_argument(QStringLiteral("DataFrameBuilder: row %1 has %2 fields, but there are %3 columns")
                                        .arg(_rows)
                                        .arg(count)
                                        .arg(ncols)
                                        .toStdString());
    for (int c = 0; c < ncols; ++c)
        _raw[c].push_text(c < count ? fields[c] : std::string_view());
    ++_rows;
}

void DataFrameBuilder::add_row(const QStringList& fields)
{
    std::vector<QByteArray> utf8;
    std::vector<std::string_view> views;
    // The byte arrays live until add_row_utf8 returns, and the reserve means no reallocation
    // happens while views point into them.
    utf8.reserve(static_cast<size_t>(fields.size()));
    views.reserve(static_cast<size_t>(fields.size()));
    for (const QString& f : fields) {
        utf8.push_back(f.toUtf8());
        views.emplace_back(utf8.back().constData(), static_cast<size_t>(utf8.back().size()));
    }
    add_row_utf8(views.data(), static_cast<int>(views.size()));
}

qint64 DataFrameBuilder::row_count() const
{
    return _rows;
}

std::shared_ptr<DataFrame> DataFrameBuilder::build()
{
    auto data = std::make_shared<DataFrame::Data>();
    data->names = std::move(_columns);
    data->rows = _rows;
    data->columns = std::move(_raw);
    // Each column is inferred once over all its rows: Integer if every present value parses, else
    // Double, else text.
    for (auto& col : data->columns)
        infer(col, data->rows);
    // The moved-from members are reset, leaving a builder with no columns and no rows.
    _columns.clear();
    _raw.clear();
    _rows = 0;
    return std::shared_ptr<DataFrame>(new DataFrame(std::shared_ptr<const DataFrame::Data>(std::move(data))));
}
