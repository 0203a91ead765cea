/*
 * Stateless row arithmetic for the sampling controls. It converts between row counts and
 * percentages of an estimate, clamps results to their integer range, and rounds counts to readable
 * values. It also parses and formats comma-grouped row text and describes the non-default advanced
 * settings.
 */
#include "scout_sample/sampling_math.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/misc_kit.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

using korvanecore::MathUtil;

namespace {
// Cuts toward zero and holds the result inside [lo, hi] (a double out of range must not be cast).
template <typename T>
T cut_to(double value)
{
    // A NaN is neither <= lo nor >= hi, and casting it is undefined, so it is mapped to 0 first.
    if (std::isnan(value))
        return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    // For qint64 the max converts to 2^63 as a double, so ">= hi" catches every value whose cast
    // would overflow.
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= lo)
        return std::numeric_limits<T>::min();
    if (value >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}
}  // namespace

int SamplingMath::initial_row_count_percentage(qint64 estimated_total_rows)
{
    static constexpr std::array<std::pair<qint64, int>, 6> bounds{{
        {10000, 100}, {25000, 50}, {50000, 20}, {100000, 10}, {250000, 5}, {500000, 2},
    }};
    // The bounds rise in order, so the first match wins. For an estimate of 30000: not below 10000
    // or 25000, but below 50000, so the result is 20.
    for (const auto& [bound, percentage] : bounds) {
        if (estimated_total_rows < bound)
            return percentage;
    }
    return 1;
}

qint64 SamplingMath::rows_for_percentage(qint64 estimated_total_rows, int percentage)
{
    return cut_to<qint64>(MathUtil::calculate_with_percentage(static_cast<double>(estimated_total_rows), percentage));
}

int SamplingMath::percentage_for_rows(qint64 rows, qint64 estimated_total_rows)
{
    return cut_to<int>(MathUtil::to_percentage(static_cast<double>(rows), static_cast<double>(estimated_total_rows)));
}

qint64 SamplingMath::readable_row_count(qint64 rows)
{
    const qint64 rounded = NumberUtil::round_number_to_readable_number(rows);
    // A count that rounds to 0 becomes 100, so the rows field never gets 0 from rounding.
    return rounded == 0 ? 100 : rounded;
}

QString SamplingMath::format_row_count(qint64 rows)
{
    return NumberFormatUtil(true).format_int(rows);
}

std::optional<qint64> SamplingMath::parse_row_count(const QString& text)
{
    qint64 value = 0;
    bool any_digit = false;
    for (const QChar ch : text) {
        // Commas are skipped wherever they stand, so "1,,0" reads as 10.
        if (ch == QLatin1Char(','))
            continue;
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        const int digit = ch.unicode() - '0';
        // value*10+digit fits only if value <= (max-digit)/10. With value 922337203685477580,
        // digit 7 gives exactly the max and is kept, while digit 8 is rejected.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        any_digit = true;
    }
    // Empty text, or text of commas only, reads as absent.
    if (!any_digit)
        return std::nullopt;
    return value;
}

std::optional<qint64> SamplingMath::read_row_count(const QString& text)
{
    const std::optional<qint64> rows = parse_row_count(text);
    // Example: 5,000,000,000,000 reads as MAX_ROW_COUNT.
    return rows ? std::optional<qint64>(std::min(*rows, MAX_ROW_COUNT)) : std::nullopt;
}

std::optional<QString> SamplingMath::advanced_settings_description(const SamplingSettings& settings)
{
    QStringList items;
    // Node rows are shown only when both counts are known and the node reads more. For example,
    // node 200000 and app 1000 are shown.
    if (settings.sample_size_node && settings.sample_size_app && *settings.sample_size_node > *settings.sample_size_app)
        items << QStringLiteral("Read Rows in Node: ") + QString::number(*settings.sample_size_node);
    if (settings.engine && *settings.engine != korvanecore::KRVEng::PANDAS)
        items << QStringLiteral("Engine : ") + korvanecore::krv_eng_name(*settings.engine);
    if (items.isEmpty())
        return std::nullopt;
    return QStringLiteral("{ ") + items.join(QStringLiteral(", ")) + QStringLiteral(" }");
}
