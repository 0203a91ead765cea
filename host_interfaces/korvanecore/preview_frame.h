#pragma once
// The table of a preview answer, as the preview panel and a loaded worksheet show it.

#include "host_interfaces/korvanecore/rpc_types.h"

#include <memory>

class DataFrame;

namespace korvanecore {

// Reads the answer's CSV text with the column kinds it gives (a database's): text stays text
// (also text that looks like a number, "00123" or "1e3"), integers are integers, exact decimals
// and integers beyond 64 bits keep every digit as they were written, floats are doubles (NaN and
// Infinity too); booleans, dates and times and binary values are kept as the database wrote
// them; an empty field is a missing value, except where the answer lists an empty text. Without
// kinds (a file's answer) the kinds are inferred from the texts and every empty field is missing. No record
// is refused for its size: the answer is within the node's cap as a whole. Throws CsvError
// for text that cannot be read, or kinds that are not one per column.
std::shared_ptr<DataFrame> preview_frame(const PreviewResponse& response);

}  // namespace korvanecore
