#pragma once
// How a CSV text reads as a number: the one rule for the column kinds of DataFrame.
// Spaces and tabs around the number and a leading '+' are allowed; integers are 64-bit
// (std::from_chars), doubles locale-independent (std::from_chars, so "1e-3", "inf", "nan").

#include <QtGlobal>

#include <charconv>
#include <cstdint>
#include <string_view>

namespace number_text {

inline std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+')
        s.remove_prefix(1);
    return s;
}

inline bool parse_int_exact(std::string_view s, qint64& out)
{
    s = trim_blanks(s);
    if (s.empty())
        return false;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return false;
    out = static_cast<qint64>(v);
    return true;
}

// The same result as parse_int_exact, with a quick path for plain digits with an optional '-'.
inline bool parse_int(std::string_view s, qint64& out)
{
    const size_t n = s.size();
    if (n == 0 || n > 18)
        return parse_int_exact(s, out);
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == n)
        return false;
    std::uint64_t v = 0;
    for (; i < n; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
        if (d > 9)
            return parse_int_exact(s, out);
        v = v * 10 + d;
    }
    out = s[0] == '-' ? -static_cast<qint64>(v) : static_cast<qint64>(v);
    return true;
}

inline bool parse_double(std::string_view s, double& out)
{
    s = trim_blanks(s);
    if (s.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    return ec == std::errc() && ptr == s.data() + s.size();
}

namespace detail {

// The number of decimal digits at the start of `s`.
inline size_t leading_digits(std::string_view s)
{
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    return n;
}

inline std::string_view without_sign(std::string_view s)
{
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    return s;
}

inline bool equals_ignoring_case(std::string_view s, std::string_view lower)
{
    if (s.size() != lower.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]) != lower[i])
            return false;
    return true;
}

}  // namespace detail

// Whether `s` is a whole number in decimal digits of any size, with an optional sign
// ("-18446744073709551616"); no blanks.
inline bool is_whole_number(std::string_view s)
{
    s = detail::without_sign(s);
    return !s.empty() && detail::leading_digits(s) == s.size();
}

// Whether `s` is a number as a database writes an exact decimal, of any size and precision:
// an optional sign, digits with an optional point, an optional exponent ("-12.50", ".5",
// "1E+5"), or NaN or Infinity in any case ("NaN", "-Infinity", "inf"); no blanks.
inline bool is_decimal(std::string_view s)
{
    s = detail::without_sign(s);
    if (detail::equals_ignoring_case(s, "nan") || detail::equals_ignoring_case(s, "inf") ||
        detail::equals_ignoring_case(s, "infinity"))
        return true;
    size_t digits = detail::leading_digits(s);
    s.remove_prefix(digits);
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        const size_t fraction = detail::leading_digits(s);
        s.remove_prefix(fraction);
        digits += fraction;
    }
    if (digits == 0)
        return false;
    if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
        s = detail::without_sign(s.substr(1));
        const size_t exponent = detail::leading_digits(s);
        if (exponent == 0)
            return false;
        s.remove_prefix(exponent);
    }
    return s.empty();
}

}  // namespace number_text
