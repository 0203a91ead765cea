#pragma once

#include "frame/csv_error.h"
#include "frame/row_bits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

class CsvReader;

// An immutable in-memory table of named columns and rows (the project's stand-in for a
// pandas data frame): built from CSV text or a file, or from values, shown in the preview
// table, counted, written back as CSV without a row index.
//
// Storage is column-wise: an integer column is a std::vector<qint64>, a double column a
// std::vector<double> (each with a null mask), a text column one UTF-8 byte block with row
// offsets. cell() is O(1) and builds the QVariant on demand. Copies share the (immutable)
// storage, so copying a DataFrame is cheap and a frame may be read from several threads.
//
// Kinds of column (column_type()): a column read from CSV text whose non-empty values all
// parse as 64-bit integers holds qint64 (QVariant type LongLong); else, if they all parse as
// doubles, double (Double); else text (QString). Numbers may carry a leading '+' and
// surrounding spaces or tabs; doubles are read locale-independently ("1.5", "1e-3", "inf",
// "nan"). A column with no non-empty value at all is a text column. An empty field is a
// missing value: cell() gives a null QVariant for it. Header names are kept as written (an
// empty or duplicated name stays so).
//
// A Decimal column holds exact numbers as their decimal texts (a database's DECIMAL or NUMERIC,
// an integer beyond 64 bits): cell() gives the text as written, to_csv() writes it unchanged.
// Only a read with known column kinds makes one; CSV text alone is never read as Decimal.
class DataFrame
{
public:
    enum class ColumnType { Integer, Double, String, Decimal };

    // Empty: no columns, no rows.
    DataFrame();

    // Builder from values, ROW by row: rows[r][c] is the cell of row r in column c. A row with
    // fewer cells than columns is padded with missing values; a row with more throws
    // std::invalid_argument. The kinds of the QVariants are kept, not re-parsed: a column
    // whose non-null cells are all integers (int, qint64, uint, ...) is an Integer column, one
    // whose cells are all integers or floating-point numbers is a Double column, anything else
    // is a String column of QVariant::toString() texts. A null or invalid QVariant and an
    // empty string are missing values. To infer kinds from texts as CSV does, use
    // DataFrameBuilder. With no columns, the frame has rows.size() rows of nothing.
    DataFrame(QStringList columns, std::vector<std::vector<QVariant>> rows);

    // CSV text: first line the column names, commas between fields, RFC 4180 quotes, LF or
    // CRLF line ends, a byte-order mark at the very start of the text ignored (anywhere else it
    // is data and kept), blank lines skipped, every other byte (NUL too) data; a quote inside an
    // unquoted field is part of the value. Empty text gives a frame with no columns and no rows;
    // a header alone gives columns and no rows. A row with fewer fields than the header has
    // missing values at its end; a row with more, text after a closing quote or an unterminated
    // quoted field throws CsvError naming the line.
    static std::shared_ptr<DataFrame> from_csv(const QString& text);
    // The same from UTF-8 bytes (no conversion from QString).
    static std::shared_ptr<DataFrame> from_csv_bytes(const QByteArray& utf8);
    // CSV text whose column kinds are known (a database's answer): nothing is inferred, each
    // column is read as its entry of `column_types`. String keeps the texts; Integer reads
    // 64-bit integers, and a column with a whole number beyond them holds all its values as
    // Decimal; Double reads doubles (also "NaN", "Infinity", "-inf"); Decimal keeps the texts of
    // numbers as written. A column holding a value that is not of its kind is read as String,
    // so nothing is lost; a column without values keeps its kind. `empty_texts` gives, per
    // column, the rows (from 0) whose empty field is an empty text and not a missing value (a
    // database's '' beside its NULL): in a column that holds texts, cell() gives an empty
    // QString for them and is_missing() is false; elsewhere they are ignored. Throws CsvError as
    // from_csv, and when there is not one type per header column.
    static std::shared_ptr<DataFrame> from_csv_bytes(const QByteArray& utf8, const std::vector<ColumnType>& column_types,
                                                     const std::vector<RowBits>& empty_texts = {});
    // The same from a file. With max_rows, only the header and the first max_rows data rows
    // are parsed, and the file is read only as far as they go (in blocks), so a huge file
    // previews as fast as a small one and a malformed part after them does not matter.
    // A negative max_rows counts as 0. Throws CsvError, also when the file cannot be opened.
    static std::shared_ptr<DataFrame> read_csv_file(const QString& path,
                                                    std::optional<qint64> max_rows = std::nullopt);
    // The same from an open reader whose next record is the header.
    static std::shared_ptr<DataFrame> read_csv(CsvReader& reader, std::optional<qint64> max_rows = std::nullopt);

    qint64 row_count() const;
    int column_count() const;
    QStringList column_names() const;
    int column_index(const QString& name) const;  // first column of that name, -1 if none
    ColumnType column_type(int column) const;     // String for a column out of range

    // O(1). A null QVariant for a missing value and for a row or column out of range; a
    // QVariant of an empty, non-null QString for an empty text.
    QVariant cell(qint64 row, int column) const;
    bool is_missing(qint64 row, int column) const;

    // The cell as cell() gives it, but a text cut to its first `max_chars` UTF-16 units (never
    // half a surrogate pair); only the bytes of that part are read, so a cell of megabytes costs
    // what a short one does. `cut` is true when the text goes on after `value`.
    struct CellHead {
        QVariant value;
        bool cut = false;
    };
    CellHead cell_head(qint64 row, int column, int max_chars) const;
    // A column's name cut as cell_head() cuts a text (the name stays whole in the frame); a null
    // QVariant for a column out of range.
    CellHead column_name_head(int column, int max_chars) const;

    // CSV text: the header, then one line per row, no row index, fields quoted (RFC 4180)
    // only when they hold a comma, a quote or a line end, "\n" after every line. Missing
    // values are empty fields, an empty text that is not missing a quoted ""; doubles are written in their shortest exact form and always
    // with a '.' or an exponent (3.0 -> "3.0"), so that they read back as doubles.
    QString to_csv() const;
    QByteArray to_csv_bytes() const;  // the same, UTF-8
    // The same, written to a file (replacing one that is there). Throws CsvError on failure.
    void to_csv_file(const QString& path) const;

    // Same names, kinds and cells (NaN equals NaN).
    bool operator==(const DataFrame& other) const;

    struct Column;
    struct Data;

private:
    friend class DataFrameBuilder;
    friend class CsvFrameReader;
    explicit DataFrame(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> _data;
};

// Builds a DataFrame from text records with the CSV rules: empty text = missing value, and
// the kind of each column inferred from its values (see DataFrame). This is what from_csv and
// read_csv_file use; other code (for example a node that samples records) may use it too.
class DataFrameBuilder
{
public:
    explicit DataFrameBuilder(QStringList columns);
    ~DataFrameBuilder();
    DataFrameBuilder(const DataFrameBuilder&) = delete;
    DataFrameBuilder& operator=(const DataFrameBuilder&) = delete;

    // Adds one row of texts. Fewer fields than columns: missing values at the end. More:
    // std::invalid_argument.
    void add_row(const QStringList& fields);
    void add_row_utf8(const std::string_view* fields, int count);

    qint64 row_count() const;

    // The frame, with the column kinds inferred. The builder is empty afterwards.
    std::shared_ptr<DataFrame> build();

private:
    QStringList _columns;
    std::vector<DataFrame::Column> _raw;
    qint64 _rows = 0;
};
