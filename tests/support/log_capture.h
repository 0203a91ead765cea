#pragma once
// Captures every log record written while it lives.

#include "host_interfaces/korvanecore/machine_conf.h"

#include <mutex>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<korvanecore::LogRecord> records() const;
    // Texts of the records at one level, in order.
    QStringList texts(korvanecore::LogLevel level) const;
    bool contains(korvanecore::LogLevel level, const QString& text_part) const;
    void clear();

private:
    int _sink_id;
    mutable std::mutex _mutex;
    std::vector<korvanecore::LogRecord> _records;
};
