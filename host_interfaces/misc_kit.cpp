#include "host_interfaces/misc_kit.h"

#include <limits>

qint64 NumberUtil::round_number_to_readable_number(qint64 n)
{
    if (n == std::numeric_limits<qint64>::min())
        n += 1;  // its magnitude has no qint64; one row less changes nothing after rounding
    if (n < 0)
        return -round_number_to_readable_number(-n);

    // two significant digits: step = 10^(digits - 2); below 100 that is 1
    qint64 step = 1;
    for (qint64 rest_digits = n / 100; rest_digits > 0; rest_digits /= 10)
        step *= 10;
    const qint64 quotient = n / step;
    const qint64 rest = n % step;
    const qint64 rounded = rest * 2 >= step ? quotient + 1 : quotient;
    // 19-digit counts start with at most "92", so the result stays in range
    return rounded * step;
}

NumberFormatUtil::NumberFormatUtil(bool use_thousand_separator)
    : use_thousand_separator(use_thousand_separator)
{
}

QString NumberFormatUtil::format_int(qint64 n) const
{
    const QString digits = QString::number(n);
    if (!use_thousand_separator)
        return digits;
    const int sign = digits.startsWith(QLatin1Char('-')) ? 1 : 0;
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    out += digits.left(sign);
    const int count = digits.size() - sign;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[sign + i];
    }
    return out;
}
