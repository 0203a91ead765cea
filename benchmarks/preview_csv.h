#pragma once
// CSV text of a preview answer for the benchmarks: a header of 20 columns, then rows of 7
// integer, 7 double and 6 text columns (about 110 bytes a row).

#include <QString>

namespace preview_csv {

inline constexpr int COLUMNS = 20;

// `rows` rows; `seed` shifts the values, so that two texts differ.
inline QString make_csv(int rows, int seed)
{
    QString out;
    out.reserve(rows * 170);
    for (int c = 0; c < COLUMNS; ++c) {
        if (c)
            out += QLatin1Char(',');
        out += QStringLiteral("col_%1").arg(c);
    }
    out += QLatin1Char('\n');
    for (int r = 0; r < rows; ++r) {
        const qint64 id = qint64(r) + seed;
        for (int c = 0; c < COLUMNS; ++c) {
            if (c)
                out += QLatin1Char(',');
            switch (c % 3) {
            case 0:
                out += QString::number(id * 31 + c);
                break;
            case 1:
                out += QString::number(static_cast<double>(id % 100000) / 7.0 + c, 'g', 10);
                break;
            default:
                out += QStringLiteral("text_") + QString::number(id % 977);
                break;
            }
        }
        out += QLatin1Char('\n');
    }
    return out;
}

}  // namespace preview_csv
