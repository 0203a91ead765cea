#pragma once
// The sampling choice handed to a load.

#include "host_interfaces/korvanecore/basics.h"

#include <QString>

#include <optional>

// A plain, mutable record; every field starts absent. Shared by pointer: the preview manager
// hands out its own record, which later reads of the panel update in place.
struct SamplingSettings {
    std::optional<QString> sampling_technique;  // "All", "Top", "Random" or "Bottom"
    std::optional<korvanecore::KRVEng> engine;  // set only by the advanced dialog
    std::optional<qint64> sample_size_node;     // rows read on the node
    std::optional<qint64> sample_size_app;      // rows read into the application
};
