#pragma once
// The short form of an explore result, for the status bar: kind, path and rows.

#include <QString>

class ExploreResult;

struct ResultSummary {
    // Longer paths keep their start and end around an ellipsis.
    static constexpr int MAX_PATH_CHARACTERS = 60;

    // "Explore result: <kind>, <path>, <sampling>": the kind's name, the file, key or table (a
    // database query without a table: "query"; control characters escaped), and the sampling
    // as asked, "Top 1,000 rows" or "all rows" (the rows a source has may be fewer; a load
    // that asks none reads, and names, the default); a part that the result does not carry is
    // left out. "Explore result: cancelled" for a
    // cancellation.
    static QString of(const ExploreResult& result);
};
