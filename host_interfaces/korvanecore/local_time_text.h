#pragma once
// A file time as local "yyyy-MM-dd HH:mm:ss" text, without the C library's time-zone lock:
// localtime_r takes that lock on every call, which serialises threads that stat a large folder
// side by side. The UTC offset is looked up once per hour of time and used for the whole hour
// when it is the same at both ends; an hour in which the offset changes is converted second by
// second. Equal times share one text.
//
// Not thread-safe: one instance per thread.

#include <QString>

#include <ctime>

namespace korvanecore {

class LocalTimeText {
public:
    QString operator()(std::time_t seconds);

private:
    static constexpr std::time_t NONE = -1;

    std::time_t _hour = NONE;  // the hour whose offset is known
    bool _hour_uniform = false;
    long _offset = 0;  // seconds east of UTC in that hour
    std::time_t _last = NONE;
    QString _last_text;
};

}  // namespace korvanecore
