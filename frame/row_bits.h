#pragma once
// A set of row numbers of one column held as one bit per row, up to the largest row in it: the
// rows whose empty field is an empty text (a database's '' beside its NULL). A table of R rows
// and C columns holds about R * C / 8 bytes of them at the most (a vector's spare room aside), an
// eighth of its shortest CSV text.

#include <QtGlobal>

#include <cstdint>
#include <initializer_list>
#include <vector>

class RowBits
{
public:
    RowBits() = default;
    RowBits(std::initializer_list<qint64> rows)
    {
        for (const qint64 row : rows)
            insert(row);
    }

    // `row` >= 0; in any order.
    void insert(qint64 row)
    {
        const size_t word = static_cast<size_t>(row / 64);
        if (word >= _words.size())
            _words.resize(word + 1);
        _words[word] |= std::uint64_t(1) << (row % 64);
    }

    bool contains(qint64 row) const
    {
        const size_t word = static_cast<size_t>(row / 64);
        return row >= 0 && word < _words.size() && (_words[word] >> (row % 64) & 1) != 0;
    }

    bool empty() const { return _words.empty(); }

    // The bytes it holds in memory.
    qint64 bytes() const { return static_cast<qint64>(_words.capacity() * sizeof(std::uint64_t)); }

    // Calls f(row) for each row in it, ascending.
    template <class F>
    void for_each(F f) const
    {
        for (size_t w = 0; w < _words.size(); ++w)
            for (std::uint64_t bits = _words[w]; bits != 0; bits &= bits - 1)
                f(static_cast<qint64>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    }

    bool operator==(const RowBits& other) const { return _words == other._words; }

private:
    std::vector<std::uint64_t> _words;  // bit r % 64 of word r / 64: row r; the last word is never 0
};
