#pragma once
// Row arithmetic of the preview panel's sampling controls.

#include "scout_sample/sampling_settings.h"

#include <QString>

#include <optional>

struct SamplingMath {
    // The largest row count a sampling field holds; a larger one is taken as this, so that no
    // arithmetic on a count (a percentage, the node's one extra row) can overflow.
    static constexpr qint64 MAX_ROW_COUNT = 1'000'000'000'000;

    // Percentage a fresh preview starts with: the first bound the estimate is below, by strict
    // less-than, among 10000 -> 100, 25000 -> 50, 50000 -> 20, 100000 -> 10, 250000 -> 5,
    // 500000 -> 2; 1 above them all.
    static int initial_row_count_percentage(qint64 estimated_total_rows);

    // `percentage` percent of the estimate, cut toward zero (not rounded).
    static qint64 rows_for_percentage(qint64 estimated_total_rows, int percentage);

    // `rows` as a percentage of the estimate, cut toward zero; 0 for an estimate of 0. Held to
    // the int range; the spin box that receives it limits it further.
    static int percentage_for_rows(qint64 rows, qint64 estimated_total_rows);

    // The readable rounding of a count; a count that rounds to 0 shows as 100.
    static qint64 readable_row_count(qint64 rows);

    // Row-count text: decimal digits with "," between groups of three (10000 -> "10,000").
    static QString format_row_count(qint64 rows);

    // Reads row-count text: every "," is dropped, the rest must be non-empty and only the
    // digits 0-9 (leading zeros drop out). Absent when invalid, also when the number does
    // not fit in 64 bits.
    static std::optional<qint64> parse_row_count(const QString& text);
    // parse_row_count held to MAX_ROW_COUNT: what a sampling field's text stands for.
    static std::optional<qint64> read_row_count(const QString& text);

    // "{ Read Rows in Node: 200000, Engine : RAPIDS_MULTI }": the node rows when present and
    // above the (present) application rows, the engine when present and not PANDAS; absent
    // when neither applies.
    static std::optional<QString> advanced_settings_description(const SamplingSettings& settings);
};
