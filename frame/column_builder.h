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
// Several builders of one column (one per chunk of a large text) are joined with concat().

#include "frame/data_frame_storage.h"
#include "frame/number_text.h"

#include <cstdint>
#include <string_view>
#include <vector>

class ColumnBuilder
{
public:
    // In the order in which kinds absorb each other.
    enum class Kind : std::uint8_t { Empty, Integer, Double, String };

    explicit ColumnBuilder(Kind start = Kind::Empty);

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
        switch (_kind) {
        case Kind::String:
            _col.push_text(value);
            ++_rows;
            return true;
        case Kind::Integer: {
            qint64 v;
            if (number_text::parse_int(value, v)) {
                _col.ints.push_back(v);
                _col.missing.push_back(0);
                ++_rows;
                return true;
            }
            return add_slow(value);
        }
        case Kind::Double: {
            double d;
            if (number_text::parse_double(value, d)) {
                _col.doubles.push_back(d);
                _col.missing.push_back(0);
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
        switch (_kind) {
        case Kind::String:
            _col.offsets.push_back(_col.offsets.back());
            break;
        case Kind::Integer:
            _col.ints.push_back(0);
            _col.missing.push_back(1);
            break;
        case Kind::Double:
            _col.doubles.push_back(0);
            _col.missing.push_back(1);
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
    size_t text_size() const { return _col.text.size(); }

    // The finished column (an Empty one becomes a text column of missing values).
    DataFrame::Column take();

    // One column from the builders of consecutive chunks, all of the same kind or Empty (see
    // widen_to); the parts are emptied as they are copied.
    static DataFrame::Column concat(std::vector<ColumnBuilder*>& parts);

private:
    bool add_slow(std::string_view value);

    Kind _kind;
    qint64 _rows = 0;
    qint64 _reserved_rows = 0;
    DataFrame::Column _col;
};
