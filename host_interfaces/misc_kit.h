#pragma once
// Number rounding and formatting helpers.

#include <QString>

struct NumberUtil {
    // Rounds a row count to a figure that reads well: half up to two significant digits, so
    // only 0 rounds to 0 (the step is 10^(digits - 2), and counts below 100 stay as they are):
    //   0 -> 0, 4 -> 4, 37 -> 37, 149 -> 150, 995 -> 1000, 2549 -> 2500, 9950 -> 10000,
    //   12345 -> 12000, 12500 -> 13000, 3159398 -> 3200000.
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
