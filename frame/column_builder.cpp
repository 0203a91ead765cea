#include "frame/column_builder.h"

#include <algorithm>
#include <stdexcept>

using ColumnType = DataFrame::ColumnType;

ColumnBuilder::ColumnBuilder(Kind start) : _kind(Kind::Empty)
{
    if (start != Kind::Empty)
        widen_to(start);
}

void ColumnBuilder::reserve(qint64 rows, double text_bytes_per_row)
{
    _reserved_rows = std::max(_reserved_rows, rows);
    const auto n = static_cast<size_t>(_reserved_rows);
    switch (_kind) {
    case Kind::String:
        _col.offsets.reserve(n + 1);
        _col.text.reserve(static_cast<size_t>(text_bytes_per_row * static_cast<double>(_reserved_rows)));
        break;
    case Kind::Integer:
        _col.ints.reserve(n);
        _col.missing.reserve(n);
        break;
    case Kind::Double:
        _col.doubles.reserve(n);
        _col.missing.reserve(n);
        break;
    case Kind::Empty:
        break;
    }
}

bool ColumnBuilder::add_slow(std::string_view value)
{
    qint64 v;
    double d;
    if (_kind == Kind::Empty) {
        if (number_text::parse_int(value, v))
            widen_to(Kind::Integer);
        else if (number_text::parse_double(value, d))
            widen_to(Kind::Double);
        else
            widen_to(Kind::String);
        return add(value);
    }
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
    const auto rows = static_cast<size_t>(_rows);
    const auto room = std::max(rows, static_cast<size_t>(_reserved_rows));
    switch (kind) {
    case Kind::Integer:  // from Empty
        _col.type = ColumnType::Integer;
        _col.offsets.clear();
        _col.ints.reserve(room);
        _col.ints.assign(rows, 0);
        _col.missing.reserve(room);
        _col.missing.assign(rows, 1);
        break;
    case Kind::Double:
        _col.type = ColumnType::Double;
        _col.offsets.clear();
        _col.doubles.reserve(room);
        if (_kind == Kind::Integer) {
            _col.doubles.resize(rows);
            std::transform(_col.ints.begin(), _col.ints.end(), _col.doubles.begin(),
                           [](qint64 i) { return static_cast<double>(i); });
            DataFrame::Column::Vector<qint64>().swap(_col.ints);
        } else {
            _col.doubles.assign(rows, 0.0);
            _col.missing.reserve(room);
            _col.missing.assign(rows, 1);
        }
        break;
    case Kind::String:  // from Empty only: every value so far is missing
        _col = DataFrame::Column{};
        _col.offsets.reserve(room + 1);
        _col.offsets.assign(rows + 1, 0);
        break;
    case Kind::Empty:
        break;
    }
    _kind = kind;
}

void ColumnBuilder::restart_as_text()
{
    _col = DataFrame::Column{};
    _col.offsets.reserve(static_cast<size_t>(std::max(_rows, _reserved_rows)) + 1);
    _kind = Kind::String;
    _rows = 0;
}

DataFrame::Column ColumnBuilder::take()
{
    if (_kind == Kind::Empty)
        widen_to(Kind::String);
    DataFrame::Column out = std::move(_col);
    _col = DataFrame::Column{};
    _kind = Kind::Empty;
    _rows = 0;
    return out;
}

DataFrame::Column ColumnBuilder::concat(std::vector<ColumnBuilder*>& parts)
{
    if (parts.size() == 1)
        return parts.front()->take();
    Kind kind = Kind::Empty;
    qint64 rows = 0;
    size_t text = 0;
    for (const ColumnBuilder* part : parts) {
        kind = std::max(kind, part->_kind);
        rows += part->_rows;
        text += part->_col.text.size();
    }
    if (kind == Kind::Empty)
        kind = Kind::String;
    DataFrame::Column out;
    const auto n = static_cast<size_t>(rows);
    switch (kind) {
    case Kind::String:
        out.text.reserve(text);
        out.offsets.reserve(n + 1);
        break;
    case Kind::Integer:
        out.type = ColumnType::Integer;
        out.offsets.clear();
        out.ints.reserve(n);
        out.missing.reserve(n);
        break;
    case Kind::Double:
        out.type = ColumnType::Double;
        out.offsets.clear();
        out.doubles.reserve(n);
        out.missing.reserve(n);
        break;
    case Kind::Empty:
        break;
    }
    for (ColumnBuilder* part : parts) {
        part->widen_to(kind);
        DataFrame::Column col = part->take();
        switch (kind) {
        case Kind::String: {
            const qint64 base = static_cast<qint64>(out.text.size());
            out.text += col.text;
            for (size_t r = 1; r < col.offsets.size(); ++r)
                out.offsets.push_back(base + col.offsets[r]);
            break;
        }
        case Kind::Integer:
            out.ints.insert(out.ints.end(), col.ints.begin(), col.ints.end());
            out.missing.insert(out.missing.end(), col.missing.begin(), col.missing.end());
            break;
        case Kind::Double:
            out.doubles.insert(out.doubles.end(), col.doubles.begin(), col.doubles.end());
            out.missing.insert(out.missing.end(), col.missing.begin(), col.missing.end());
            break;
        case Kind::Empty:
            break;
        }
    }
    return out;
}
