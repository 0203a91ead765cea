/*
 * Turns a time_t into local "yyyy-MM-dd HH:mm:ss" text using its own calendar arithmetic and an
 * offset cached per hour. Only offset_at and library_text call localtime_r. Within a steady hour,
 * only the first time pays for the two offset look-ups. library_text takes over when the offset is
 * not steady, a look-up fails or the year falls outside 0 to 9999.
 */
#include "host_interfaces/korvanecore/local_time_text.h"

#include <QDateTime>

#include <cstdint>

namespace korvanecore {

namespace {

constexpr std::time_t HOUR = 3600;

// The C library's conversion, used where the offset is not known to be steady.
QString library_text(std::time_t seconds)
{
    struct tm parts {};
    char text[32];
    // When localtime_r or strftime fails, Qt's local-time conversion gives the text.
    if (!localtime_r(&seconds, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return QString::fromLatin1(text);
}

bool offset_at(std::time_t seconds, long* offset)
{
    struct tm parts {};
    if (!localtime_r(&seconds, &parts))
        return false;
    *offset = parts.tm_gmtoff;
    return true;
}

// Year, month and day of a count of days since 1970-01-01 in the proleptic Gregorian calendar.
void civil_from_days(std::int64_t days, std::int64_t* year, int* month, int* day)
{
    // Example: days = 0 goes through the steps below to year 1970, month 1, day 1.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    *day = int(day_of_year - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

// Rounds toward minus infinity, so a time before 1970 falls in the right hour and day:
// floor_div(-1, 3600) is -1, not 0.
std::time_t floor_div(std::time_t a, std::time_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

QString LocalTimeText::operator()(std::time_t seconds)
{
    // The NONE check keeps a first call with -1 from returning the empty cached text.
    if (seconds == _last && _last != NONE)
        return _last_text;
    const std::time_t hour = floor_div(seconds, HOUR);
    if (hour != _hour) {
        long at_start = 0;
        long at_end = 0;
        _hour = hour;
        // The offset is looked up at the hour's first and last second; only if both agree is the
        // hour treated as steady.
        _hour_uniform = offset_at(hour * HOUR, &at_start) && offset_at(hour * HOUR + HOUR - 1, &at_end) &&
                        at_start == at_end;
        _offset = at_start;
    }
    QString text;
    const std::time_t local = seconds + _offset;
    const std::time_t days = floor_div(local, 86400);
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, &year, &month, &day);
    // A year outside 0 to 9999 does not fit the four digits written below.
    if (!_hour_uniform || year < 0 || year > 9999) {
        text = library_text(seconds);
    } else {
        const int in_day = int(local - days * 86400);
        // The year is split into two-digit halves, 2024 into 20 and 24, so every field is written
        // as two digits. SEPARATORS[0] is '\0', so nothing goes between the halves. That makes 14
        // digits and 5 separators, the 19 characters reserved.
        const int fields[] = {int(year / 100), int(year % 100), month, day, in_day / 3600, in_day / 60 % 60, in_day % 60};
        static constexpr char SEPARATORS[] = {'\0', '-', '-', ' ', ':', ':'};
        text = QString(19, Qt::Uninitialized);
        QChar* out = text.data();
        for (int i = 0; i < 7; ++i) {
            if (i > 0 && SEPARATORS[i - 1])
                *out++ = QLatin1Char(SEPARATORS[i - 1]);
            *out++ = QLatin1Char(char('0' + fields[i] / 10));
            *out++ = QLatin1Char(char('0' + fields[i] % 10));
        }
    }
    _last = seconds;
    _last_text = text;
    return text;
}

}  // namespace korvanecore
