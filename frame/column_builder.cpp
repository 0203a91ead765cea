/*
 * Implements the storage side of ColumnBuilder. The raw pointers _ints, _doubles, _missing and
 * _ends address this builder's rows, in its own column or in the target's arrays, and
 * point_at_store() re-aims them after any resize or free that could move those arrays. widen_to()
 * converts the rows kept so far in place. take() and finish() trim the finished column and free
 * the arrays its kind does not use.
 */
#include "frame/column_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using Column = DataFrame::Column;
using ColumnType = DataFrame::ColumnType;

namespace {

// Swapping with a fresh vector releases the capacity, which clear() or resize() would keep.
template <class V>
void free_storage(V& v)
{
    V().swap(v);
}

}  // namespace

ColumnBuilder::ColumnBuilder(Column& target, qint64 first, qint64 rows)
    : _capacity(rows), _first(first), _target(&target)
{
    point_at_store();
}

void ColumnBuilder::point_at_store()
{
    Column& s = store();
    const auto at = static_cast<size_t>(_first);
    // An empty array gives a null pointer. prepare() sizes every array of a target, so only an own
    // column can leave some of them empty.
    _ints = s.ints.empty() ? nullptr : s.ints.data() + at;
    _doubles = s.doubles.empty() ? nullptr : s.doubles.data() + at;
    _missing = s.missing.empty() ? nullptr : s.missing.data() + at;
    // _ends[r] lands on offsets[first + r + 1], so offsets[first] holds the end of the row before
    // this window; prepare() sets offsets[0] to 0.
    _ends = s.offsets.data() + at + 1;
}

void ColumnBuilder::size_arrays(qint64 capacity)
{
    const auto n = static_cast<size_t>(capacity);
    // Only the arrays the present kind writes are sized. String needs one more offset than rows,
    // for the leading start.
    switch (_kind) {
    case Kind::Integer:
        _own.ints.resize(n);
        _own.missing.resize(n);
        break;
    case Kind::Double:
        _own.doubles.resize(n);
        _own.missing.resize(n);
        break;
    case Kind::String:
        _own.offsets.resize(n + 1);
        break;
    case Kind::Empty:
        break;
    }
    _capacity = capacity;
    // The resize may move the arrays, so the pointers are re-aimed.
    point_at_store();
}

void ColumnBuilder::grow()
{
    // A window cannot grow, because the rows after it belong to other builders.
    if (_target)
        throw std::logic_error("ColumnBuilder: more rows than its window of the column");
    // Capacity goes 0, 64, 128, 256 and so on, so the cost of growing stays constant per row on
    // average.
    size_arrays(std::max<qint64>(64, _capacity * 2));
}

void ColumnBuilder::reserve(qint64 rows, double text_bytes_per_row)
{
    if (!_target && rows > _capacity)
        size_arrays(rows);
    if (_kind == Kind::String)
        _text.reserve(static_cast<size_t>(text_bytes_per_row * static_cast<double>(_target ? _capacity : rows)));
}

bool ColumnBuilder::add_slow(std::string_view value)
{
    qint64 v;
    double d;
    // An empty column takes the narrowest kind that parses the value ("42" gives Integer, "4.2"
    // Double, "x" String), then adds the value again in that kind.
    if (_kind == Kind::Empty) {
        if (number_text::parse_int(value, v))
            widen_to(Kind::Integer);
        else if (number_text::parse_double(value, d))
            widen_to(Kind::Double);
        else
            widen_to(Kind::String);
        return add(value);
    }
    // A Double column that fails to parse, or an Integer column meeting a non-number, ends at
    // false.
    if (_kind == Kind::Integer && number_text::parse_double(value, d)) {
        widen_to(Kind::Double);
        return add(value);
    }
    return false;  // a text in a numeric column: the caller restarts it as text
}

void ColumnBuilder::widen_to(Kind kind)
{
    if (kind <= _kind)
        return;
    if (kind == Kind::String && _kind != Kind::Empty)
        throw std::logic_error("ColumnBuilder: numbers cannot turn into texts; restart the column as text");
    const Kind from = _kind;
    _kind = kind;
    // The own column's arrays for the new kind must exist before the rows are converted.
    if (!_target)
        size_arrays(_capacity);
    const auto rows = static_cast<size_t>(_rows);
    switch (kind) {
    case Kind::Integer:  // from Empty
        std::fill_n(_ints, rows, 0);
        // Every row added while Empty was missing.
        std::fill_n(_missing, rows, 1);
        break;
    case Kind::Double:
        if (from == Kind::Integer) {
            // The missing flags stay as they were. For an own column, _ints is then freed and
            // becomes null.
            std::transform(_ints, _ints + rows, _doubles, [](qint64 i) { return static_cast<double>(i); });
            if (!_target) {
                free_storage(_own.ints);
                point_at_store();
            }
        } else {
            std::fill_n(_doubles, rows, 0.0);
            std::fill_n(_missing, rows, 1);
        }
        break;
    case Kind::String:  // from Empty only: every value so far is missing
        // Every missing text is empty, so each row ends at offset 0.
        std::fill_n(_ends, rows, 0);
        break;
    case Kind::Empty:
        break;
    }
}

void ColumnBuilder::restart_as_text()
{
    _kind = Kind::String;
    _rows = 0;
    _text.clear();
    // A window keeps its arrays and is overwritten in place from row 0.
    if (!_target) {
        free_storage(_own.ints);
        free_storage(_own.doubles);
        free_storage(_own.missing);
        size_arrays(_capacity);
    }
}

Column ColumnBuilder::take()
{
    if (_target)
        throw std::logic_error("ColumnBuilder: a window of a column cannot be taken");
    // A column with no values at all becomes a text column.
    if (_kind == Kind::Empty)
        widen_to(Kind::String);
    Column out = std::move(_own);
    if (_kind == Kind::String)
        out.text = std::move(_text);
    finish(out, _kind, _rows);
    // The builder goes back to an empty own column with no capacity.
    _own = Column{};
    _text = Column::Text{};
    _kind = Kind::Empty;
    _rows = 0;
    _capacity = 0;
    point_at_store();
    return out;
}

void ColumnBuilder::prepare(Column& target, qint64 rows)
{
    const auto n = static_cast<size_t>(rows);
    // Every kind's array is sized, because the column's kind is known only after all builders end.
    target.ints.resize(n);
    target.doubles.resize(n);
    target.missing.resize(n);
    target.offsets.resize(n + 1);
    target.offsets[0] = 0;
}

void ColumnBuilder::place_text(qint64 base)
{
    if (!_text.empty())
        std::memcpy(_target->text.data() + base, _text.data(), _text.size());
    // Row ends counted from this builder's own text become column offsets: with base 100, a row
    // end of 5 becomes 105.
    for (qint64 r = 0; r < _rows; ++r)
        _ends[r] += base;
    free_storage(_text);
}

void ColumnBuilder::finish(Column& target, Kind kind, qint64 rows)
{
    const auto n = static_cast<size_t>(rows);
    // Each kind trims its arrays to `rows` entries, which drops capacity an own column grew past,
    // and frees the arrays of the other kinds.
    switch (kind) {
    case Kind::Integer:
        target.type = ColumnType::Integer;
        target.ints.resize(n);
        target.missing.resize(n);
        free_storage(target.doubles);
        free_storage(target.offsets);
        free_storage(target.text);
        break;
    case Kind::Double:
        target.type = ColumnType::Double;
        target.doubles.resize(n);
        target.missing.resize(n);
        free_storage(target.ints);
        free_storage(target.offsets);
        free_storage(target.text);
        break;
    case Kind::String:
    case Kind::Empty:
        target.type = ColumnType::String;
        target.offsets.resize(n + 1);
        free_storage(target.ints);
        free_storage(target.doubles);
        free_storage(target.missing);
        break;
    }
}
