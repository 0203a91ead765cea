#pragma once
// One column of a DataFrame while CSV values are read into it, with its kind decided on the way
// (the rules of DataFrame: all values integers -> Integer, else all numbers -> Double, else
// String; no value at all -> String). Each value is parsed once, as it comes: a column that is
// still numeric keeps only its numbers and no text, so a number column never holds its text.
//
// When a value turns a numeric column into a text column, add() refuses it: the texts of the
// earlier values are gone, and the caller (who still has the source) restarts the column with
// restart_as_text(), adds the earlier texts again and then the value.
//
// A builder either grows a column of its own (take() hands it out), or writes a window of rows
// of a column that several builders fill at once, one per chunk of a large text: prepare() sizes
// that column for all its rows, each chunk's builder writes its numbers and row ends in place and
// keeps its texts apart, and once every builder has reached the kind of the whole column
// (widen_to, or restart_as_text and the texts again), place_text() moves each one's texts into
// the column and finish() fixes its kind. Builders of one column may run on different threads;
// the joining steps start when all of them have ended.

#include "frame/data_frame_storage.h"
#include "frame/number_text.h"

#include <cstdint>
#include <string_view>

class ColumnBuilder
{
public:
    // In the order in which kinds absorb each other.
    enum class Kind : std::uint8_t { Empty, Integer, Double, String };

    // A builder of a column of its own.
    ColumnBuilder() = default;
    // A builder of rows [first, first + rows) of `target`, sized by prepare(); it must not be
    // given more rows.
    ColumnBuilder(DataFrame::Column& target, qint64 first, qint64 rows);

    ColumnBuilder(ColumnBuilder&&) noexcept = default;
    ColumnBuilder& operator=(ColumnBuilder&&) noexcept = default;
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;

    // Room for about `rows` values of `text_bytes_per_row` bytes (when text), without touching it.
    void reserve(qint64 rows, double text_bytes_per_row);

    // An empty text is a missing value. Returns false, adding nothing, when the value needs a
    // text column and earlier values were kept as numbers.
    bool add(std::string_view value)
    {
        if (value.empty()) {
            add_missing();
            return true;
        }
        if (_rows == _capacity)
            grow();
        switch (_kind) {
        case Kind::String:
            append_text(value);
            return true;
        case Kind::Integer: {
            qint64 v;
            if (number_text::parse_int(value, v)) {
                _ints[_rows] = v;
                _missing[_rows] = 0;
                ++_rows;
                return true;
            }
            return add_slow(value);
        }
        case Kind::Double: {
            double d;
            if (number_text::parse_double(value, d)) {
                _doubles[_rows] = d;
                _missing[_rows] = 0;
                ++_rows;
                return true;
            }
            return add_slow(value);
        }
        case Kind::Empty:
            break;
        }
        return add_slow(value);
    }

    void add_missing()
    {
        if (_rows == _capacity)
            grow();
        switch (_kind) {
        case Kind::String:
            _ends[_rows] = static_cast<qint64>(_text.size());
            break;
        case Kind::Integer:
            _ints[_rows] = 0;
            _missing[_rows] = 1;
            break;
        case Kind::Double:
            _doubles[_rows] = 0;
            _missing[_rows] = 1;
            break;
        case Kind::Empty:
            break;
        }
        ++_rows;
    }

    // Drops every value and makes this an empty text column, to be filled again from the start.
    void restart_as_text();
    // Turns the values kept so far into `kind` (wider than the present kind, not String unless
    // the column holds no value).
    void widen_to(Kind kind);

    Kind kind() const { return _kind; }
    qint64 rows() const { return _rows; }
    size_t text_size() const { return _text.size(); }

    // The finished column of a builder of its own (an Empty one becomes a text column of
    // missing values).
    DataFrame::Column take();

    // Sizes `target` for `rows` rows of any kind, without touching the storage.
    static void prepare(DataFrame::Column& target, qint64 rows);
    // A window builder of a text column: moves its texts to text[base, base + text_size()) of the
    // target, whose text is sized for all of them, and makes its row ends count from there.
    void place_text(qint64 base);
    // Gives `target`, whose values are all held as `kind` now (Empty: the column has no value),
    // that kind and `rows` rows, and lets go of the storage the kind does not use.
    static void finish(DataFrame::Column& target, Kind kind, qint64 rows);

private:
    bool add_slow(std::string_view value);
    void append_text(std::string_view value)
    {
        _text.insert(_text.end(), value.begin(), value.end());
        _ends[_rows++] = static_cast<qint64>(_text.size());
    }
    void grow();
    DataFrame::Column& store() { return _target ? *_target : _own; }
    // Sizes the own column's arrays of the present kind for `capacity` rows (own column only).
    void size_arrays(qint64 capacity);
    void point_at_store();

    Kind _kind = Kind::Empty;
    qint64 _rows = 0;
    qint64 _capacity = 0;  // rows the arrays hold
    qint64 _first = 0;     // row of the target's arrays where this builder's rows start
    DataFrame::Column* _target = nullptr;
    DataFrame::Column _own;
    DataFrame::Column::Text _text;
    // This builder's rows in the arrays of the store; _ends[r] is the end of row r's text.
    qint64* _ints = nullptr;
    double* _doubles = nullptr;
    std::uint8_t* _missing = nullptr;
    qint64* _ends = nullptr;
};
