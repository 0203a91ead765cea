/*
 * A sink added to the global log manager copies each record into a mutex-guarded vector until the
 * destructor removes it. records() returns a copy taken under the lock. texts and contains filter
 * that copy, so no lock is held while they scan.
 */
#include "tests/support/log_capture.h"

using namespace korvanecore;

LogCapture::LogCapture()
{
    _sink_id = log_manager_glbl.add_sink([this](const LogRecord& record) {
        // The same mutex guards the sink's appends and the readers' copies and clear().
        std::lock_guard lock(_mutex);
        _records.push_back(record);
    });
}

LogCapture::~LogCapture()
{
    log_manager_glbl.remove_sink(_sink_id);
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(_mutex);
    return _records;
}

QStringList LogCapture::texts(LogLevel level) const
{
    QStringList result;
    for (const auto& record : records())
        if (record.level == level)
            result << record.text;
    return result;
}

bool LogCapture::contains(LogLevel level, const QString& text_part) const
{
    for (const auto& text : texts(level))
        if (text.contains(text_part))
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(_mutex);
    _records.clear();
}
