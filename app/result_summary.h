#pragma once
// The short form of an explore result, for the status bar: kind, path and rows.

#include <QString>

class ExploreResult;

struct ResultSummary {
    // Longer paths keep their start and end around an ellipsis.
    static constexpr int MAX_PATH_CHARACTERS = 60;

    // "Explore result: <kind>, <path>, <rows> rows": the kind's name, the file, key or table
    // (a database query without a table: "query"), and the rows loaded into the application;
    // a part that the result does not carry is left out. "Explore result: cancelled" for a
    // cancellation.
    static QString of(const ExploreResult& result);
};
