#pragma once
// Number rounding and formatting helpers.

#include <QString>

struct NumberUtil {
    // Rounds a row count to a figure that reads well: half up to two significant digits, on a
    // step of at least 100. The step is 100 below 10,000 and 10^(digits - 2) from there on:
    //   0 -> 0, 37 -> 0, 49 -> 0, 50 -> 100, 149 -> 100, 2500 -> 2500, 9949 -> 9900,
    //   9950 -> 10000, 12345 -> 12000, 12500 -> 13000, 987654 -> 990000.
    // A negative count is rounded by its magnitude and keeps its sign.
    static qint64 round_number_to_readable_number(qint64 n);
};

class NumberFormatUtil {
public:
    explicit NumberFormatUtil(bool use_thousand_separator = true);

    // Decimal digits, grouped in threes from the right with "," when the separator is on
    // (10000 -> "10,000", -1234 -> "-1,234"); independent of the locale.
    QString format_int(qint64 n) const;

    bool use_thousand_separator;
};
