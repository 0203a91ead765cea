#pragma once
// Stopping a CSV read that runs: whoever may want it stopped holds a ReadStopFlag and sets it,
// from any thread; the readers look at it between chunks and then throw ReadStopped.

#include "frame/csv_error.h"

#include <atomic>

using ReadStopFlag = std::atomic<bool>;

// Thrown by a reader whose stop flag was set. A CsvError, so that every caller that handles a
// failed read handles a stopped one too.
class ReadStopped : public CsvError
{
public:
    ReadStopped() : CsvError("the read was stopped") {}
};

inline bool stop_requested(const ReadStopFlag* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

inline void throw_if_stopped(const ReadStopFlag* stop)
{
    if (stop_requested(stop))
        throw ReadStopped();
}
