#pragma once
// The single-pass CSV record scanner: the hot loop under CsvReader and the column parser.
//
// scan_record() reads one record from a byte range and hands each field to a callback as a
// span of the source, without copying. Its rules are those of RFC 4180 as libcsv applies them
// with spaces kept, and a quote inside an unquoted field read as libcsv reads it without
// CSV_STRICT (or, `Strict`, as libcsv with CSV_STRICT):
// - a field is quoted when its first byte is a quote; "" inside it is one quote; commas, CR
//   and LF inside it belong to the field;
// - an unquoted field runs to the next comma, CR or LF; a quote inside it is a byte of the
//   value (5'11" is a height), or an error when `Strict`;
// - after a closing quote comes a comma, a line end or the end of the data; anything else is an
//   error;
// - CR, LF and CRLF end a record; line ends before a record (blank lines) are skipped;
// - at the end of the data a record without a line end still counts; a quoted field that is
//   never closed is an error.
// Unquoted fields are found 16 bytes at a time with SSE2 where the compiler targets it, byte by
// byte elsewhere; quotes inside a quoted field with memchr. Bytes other than these five are data,
// NUL included.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace csv_scan {

// Field flags: the field was quoted; its span holds doubled quotes that fold ("" is one
// quote): see unescape().
enum : unsigned { QUOTED = 1u, ESCAPED = 2u };

enum class Status {
    Record,    // one record was handed out; `next` is where the following one starts
    End,       // no record left (only line ends, or nothing, up to the end of the data)
    NeedMore,  // the data ends inside a record (or right after a CR) and more may follow
    Error,     // malformed text
};

enum class ErrorKind {
    None,
    QuoteInUnquotedField,  // error_pos: the quote (Strict only)
    TextAfterClosingQuote,  // error_pos: the byte after the closing quote
    UnterminatedQuote,     // error_pos: the start of the record whose quoted field is never closed
};

// What an error kind means, for messages.
inline const char* error_text(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::QuoteInUnquotedField:
        return "a quote inside an unquoted field";
    case ErrorKind::TextAfterClosingQuote:
        return "text after the closing quote of a quoted field";
    case ErrorKind::UnterminatedQuote:
        return "a quoted field is never closed (unterminated quote)";
    case ErrorKind::None:
        break;
    }
    return "no error";
}

struct Result
{
    Status status = Status::End;
    size_t next = 0;          // Record: past the record and its line end; End/NeedMore: where to resume
    size_t record_begin = 0;  // first byte of the record (after the blank lines)
    ErrorKind error = ErrorKind::None;
    size_t error_pos = 0;
    int64_t blank_lines = 0;  // line ends skipped before the record (CountLines)
    int64_t line_ends = 0;    // line ends inside the record, its own included (CountLines)
    bool ended_by_data_end = false;  // Record: it ends at the end of the data, not at a line end
};

inline bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// The bytes of the record a Record result `r` of a scan of `data` ends, its line end not counted.
inline size_t content_bytes(const char* data, const Result& r)
{
    size_t bytes = r.next - r.record_begin;
    if (!r.ended_by_data_end) {
        --bytes;
        if (data[r.next - 1] == '\n' && bytes > 0 && data[r.next - 2] == '\r')
            --bytes;
    }
    return bytes;
}

// Physical line ends in [p, end): LF, CR, and CRLF as one.
inline int64_t count_line_ends(const char* p, const char* end)
{
    int64_t n = 0;
    for (; p < end; ++p) {
        if (*p == '\n')
            ++n;
        else if (*p == '\r' && !(p + 1 < end && p[1] == '\n'))
            ++n;
    }
    return n;
}

// The first comma, quote, CR or LF in [p, end), or end.
inline const char* find_special(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (bits)
            return p + __builtin_ctz(bits);
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            return p;
    }
    return end;
}

// From a quote inside an unquoted field, where the field goes on: the next comma, CR or LF
// after it and the field's other quotes, or end. Out of line, to keep the scan of plain fields
// as short as when such a quote is an error.
[[gnu::noinline]] inline const char* past_quotes_in_field(const char* quote, const char* end)
{
    const char* z = quote;
    while (z < end && *z == '"')
        z = find_special(z + 1, end);
    return z;
}

// The records that start in [p, end), p being at a record boundary: the bytes that are not a
// line end outside quotes and come first or right after such a line end. For text without
// errors it is the number of records scan_record() reads there (blank lines are no records),
// unless a quote inside an unquoted field upsets the count: *quote_in_unquoted_field, when
// given, tells whether one does (and the count then stops there). It is set when a quote that
// the count takes for the opening quote of a field follows neither a comma, a line end, a quote
// nor `p`: the first quote inside an unquoted field always is one (or the text is malformed),
// while well-formed text without such quotes has none.
// 64 bytes at a time with SSE2: the quotes before each byte, by a prefix XOR of the quote
// mask, tell which line ends lie inside a quoted field.
inline int64_t count_records(const char* p, const char* end, bool* quote_in_unquoted_field = nullptr)
{
    const char* const begin = p;
    // Whether the opening quote at q follows a byte that may end a field before it.
    const auto opens_a_field = [begin](const char* q) {
        if (q == begin)
            return true;
        const char before = q[-1];
        return before == ',' || before == '"' || is_line_end(before);
    };
    int64_t n = 0;
    bool in_quotes = false;
    bool after_line_end = true;
    bool stray = false;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t inside_carry = 0;  // all ones when the block starts inside quotes
    uint64_t end_carry = 1;     // 1 when the byte before the block is a line end
    while (end - p >= 64) {
        uint64_t quotes = 0;
        uint64_t line_ends = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            quotes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
                      << (16 * i);
            const __m128i nl = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
            line_ends |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(nl))) << (16 * i);
        }
        uint64_t inside = quotes;  // bit i: odd number of quotes in bytes 0..i
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        inside ^= inside << 16;
        inside ^= inside << 32;
        inside ^= inside_carry;
        for (uint64_t opening = quotes & inside; opening; opening &= opening - 1) {
            if (!opens_a_field(p + __builtin_ctzll(opening))) {
                stray = true;
                break;
            }
        }
        if (stray)
            break;
        inside_carry = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
        const uint64_t ends = line_ends & ~inside;
        n += __builtin_popcountll(~ends & ((ends << 1) | end_carry));
        end_carry = ends >> 63;
        p += 64;
    }
    in_quotes = inside_carry != 0;
    after_line_end = end_carry != 0;
#endif
    for (; p < end && !stray; ++p) {
        const char c = *p;
        if (c == '"') {
            stray = !in_quotes && !opens_a_field(p);
            in_quotes = !in_quotes;
        }
        const bool line_end = !in_quotes && is_line_end(c);
        if (!line_end && after_line_end)
            ++n;
        after_line_end = line_end;
    }
    if (quote_in_unquoted_field)
        *quote_in_unquoted_field = stray;
    return n;
}

// The text of a field span with ESCAPED set: each "" becomes ".
inline void unescape(const char* p, size_t n, std::string& out)
{
    out.clear();
    out.reserve(n);
    const char* end = p + n;
    while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) {
            out.append(p, static_cast<size_t>(end - p));
            break;
        }
        out.append(p, static_cast<size_t>(q - p) + 1);
        p = (q + 1 < end && q[1] == '"') ? q + 2 : q + 1;
    }
}

// Scans one record of data[0, size) from `pos`. `at_end` tells whether the data ends there for
// good (else the scan stops with NeedMore where it cannot decide). on_field(const char* begin,
// size_t size, unsigned flags) is called for every field in order; after NeedMore or Error the
// fields handed out so far belong to no record.
template <bool Strict, bool CountLines, class OnField>
inline Result scan_record(const char* data, size_t pos, size_t size, bool at_end, OnField&& on_field)
{
    Result r;
    const char* const end = data + size;
    const char* p = data + pos;

    while (p < end && is_line_end(*p)) {
        if (*p == '\r' && p + 1 == end && !at_end)
            break;  // a CRLF may be split here
        if (CountLines && !(*p == '\r' && p + 1 < end && p[1] == '\n'))
            ++r.blank_lines;
        ++p;
    }
    r.record_begin = static_cast<size_t>(p - data);
    if (p == end || is_line_end(*p)) {
        r.status = (p == end && at_end) ? Status::End : Status::NeedMore;
        r.next = r.record_begin;
        return r;
    }

    const auto need_more = [&]() {
        r.status = Status::NeedMore;
        r.next = r.record_begin;
        r.line_ends = 0;
        return r;
    };
    const auto record_at_data_end = [&]() {
        r.status = Status::Record;
        r.next = size;
        r.ended_by_data_end = true;
        return r;
    };
    // z points at the CR or LF that ends the record.
    const auto record_at_line_end = [&](const char* z) {
        if (*z == '\r') {
            if (z + 1 == end && !at_end)
                return need_more();
            if (z + 1 < end && z[1] == '\n')
                ++z;
        }
        if (CountLines)
            ++r.line_ends;
        r.status = Status::Record;
        r.next = static_cast<size_t>(z + 1 - data);
        return r;
    };
    const auto error = [&](ErrorKind kind, size_t at) {
        r.status = Status::Error;
        r.error = kind;
        r.error_pos = at;
        return r;
    };

    for (;;) {
        // at the start of a field
        if (p == end) {  // after a comma at the end of the data
            if (!at_end)
                return need_more();
            on_field(p, 0, 0u);
            return record_at_data_end();
        }
        if (*p == '"') {
            const char* const content = p + 1;
            unsigned flags = QUOTED;
            const char* q = content;
            for (;;) {
                const char* z = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
                if (!z) {
                    if (!at_end)
                        return need_more();
                    return error(ErrorKind::UnterminatedQuote, r.record_begin);
                }
                if (z + 1 == end) {
                    if (!at_end)
                        return need_more();
                    if (CountLines)
                        r.line_ends += count_line_ends(content, z);
                    on_field(content, static_cast<size_t>(z - content), flags);
                    return record_at_data_end();
                }
                const char after = z[1];
                if (after == '"') {
                    flags |= ESCAPED;
                    q = z + 2;
                    continue;
                }
                if (after == ',' || after == '\n' || after == '\r') {
                    if (CountLines)
                        r.line_ends += count_line_ends(content, z);
                    on_field(content, static_cast<size_t>(z - content), flags);
                    if (after == ',') {
                        p = z + 2;
                        break;
                    }
                    return record_at_line_end(z + 1);
                }
                return error(ErrorKind::TextAfterClosingQuote, static_cast<size_t>(z + 1 - data));
            }
            continue;
        }
        const char* z = find_special(p, end);
        if (z < end && *z == '"') [[unlikely]] {
            if constexpr (Strict)
                return error(ErrorKind::QuoteInUnquotedField, static_cast<size_t>(z - data));
            z = past_quotes_in_field(z, end);
        }
        if (z == end) {
            if (!at_end)
                return need_more();
            on_field(p, static_cast<size_t>(end - p), 0u);
            return record_at_data_end();
        }
        on_field(p, static_cast<size_t>(z - p), 0u);
        if (*z == ',') {
            p = z + 1;
            continue;
        }
        return record_at_line_end(z);
    }
}

}  // namespace csv_scan
