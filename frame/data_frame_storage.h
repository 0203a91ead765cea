#pragma once
// The storage behind DataFrame, shared by the files of the `frame` target (not part of its API).

#include "frame/data_frame.h"
#include "frame/page_allocator.h"
#include "frame/row_bits.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

// One column. Integer/Double: `ints`/`doubles` with `missing` (1 = missing value). String and
// Decimal (and every column while a DataFrameBuilder collects it): the UTF-8 texts back to back
// in `text`, row r being text[offsets[r], offsets[r + 1]); an empty text is a missing value,
// except in the rows of `empty_texts` (a database's empty text, told apart from NULL).
struct DataFrame::Column
{
    template <class T>
    using Vector = std::vector<T, PageAllocator<T>>;
    using Text = Vector<char>;

    ColumnType type = ColumnType::String;
    Vector<qint64> ints;
    Vector<double> doubles;
    Vector<std::uint8_t> missing;
    Text text;
    Vector<qint64> offsets{0};
    RowBits empty_texts;  // text columns: rows holding an empty text

    std::string_view text_at(qint64 row) const
    {
        return std::string_view(text.data() + offsets[row], static_cast<size_t>(offsets[row + 1] - offsets[row]));
    }

    bool holds_text() const { return type == ColumnType::String || type == ColumnType::Decimal; }

    bool is_missing(qint64 row) const
    {
        if (holds_text())
            return offsets[row + 1] == offsets[row] && !empty_texts.contains(row);
        return missing[row] != 0;
    }

    void push_text(std::string_view s)
    {
        text.insert(text.end(), s.begin(), s.end());
        offsets.push_back(static_cast<qint64>(text.size()));
    }
};

struct DataFrame::Data
{
    QStringList names;
    qint64 rows = 0;
    std::vector<Column> columns;
};

// Turns a text column of `rows` rows into `type` (the rules of DataFrame::from_csv_bytes with
// column types): left text where a value is not of that kind.
void read_column_as(DataFrame::Column& column, qint64 rows, DataFrame::ColumnType type);

// Marks the rows of `rows` whose value is empty as holding an empty text, in a column that holds
// texts; a number column, a row out of range or one with a text is left as it is.
void mark_empty_texts(DataFrame::Column& column, qint64 column_rows, const RowBits& rows);
