// File times as local text, against the C library's conversion, in zones with summer time,
// half-hour offsets and changes of offset inside an hour.

#include "host_interfaces/korvanecore/local_time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

namespace {

std::string library_text(std::time_t seconds)
{
    struct tm parts {};
    char text[32];
    localtime_r(&seconds, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Sets TZ for the scope, and puts it back.
struct ScopedZone {
    explicit ScopedZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        if (_old)
            setenv("TZ", _old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> _old;
};

}  // namespace

TEST(LocalTimeText, SameTextAsTheCLibraryAcrossChangesOfOffset)
{
    struct Case {
        const char* zone;
        std::time_t change;  // a moment near a change of offset (UTC)
    };
    const Case cases[] = {
        {"UTC", 0},
        {"Europe/Berlin", 1711846800},        // 2024-03-31 01:00 UTC, clocks go forward
        {"Europe/Berlin", 1729990800},        // 2024-10-27 01:00 UTC, clocks go back
        {"Australia/Lord_Howe", 1712415600},  // 2024-04-07, back by half an hour
        {"America/St_Johns", 1710048600},     // UTC-3:30, forward at 02:00 local
        {"Asia/Kolkata", 1700000000},         // UTC+5:30, no summer time
        {"Pacific/Chatham", 1712412000},      // UTC+13:45, back by an hour
        {"America/New_York", -1577923200},    // 1920, before 1970
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const ScopedZone zone(c.zone);
        korvanecore::LocalTimeText text;
        // Second by second over the four hours around the change, then back over them in
        // steps that land in other hours, so the remembered hour and last text are left often.
        for (std::time_t t = c.change - 2 * 3600; t <= c.change + 2 * 3600; ++t)
            ASSERT_EQ(text(t).toStdString(), library_text(t)) << t;
        for (std::time_t t = c.change + 2 * 3600; t >= c.change - 2 * 3600; t -= 997)
            ASSERT_EQ(text(t).toStdString(), library_text(t)) << t;
        std::mt19937_64 random(7);
        for (int i = 0; i < 20000; ++i) {
            // From 1901 to 2100, and some times repeated at once.
            const std::time_t t = std::time_t(random() % 6311520000ull) - 2177452800;
            ASSERT_EQ(text(t).toStdString(), library_text(t)) << t;
            ASSERT_EQ(text(t).toStdString(), library_text(t)) << t;
        }
    }
}
