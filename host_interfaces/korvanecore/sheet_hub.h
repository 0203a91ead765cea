#pragma once
// Worksheets: a table open in the application, and the manager of one worksheet's tab.

#include <QString>

#include <memory>

class DataFrame;

namespace korvanecore {

// One worksheet's data.
struct Worksheet {
    std::shared_ptr<DataFrame> df;
};

// The manager of the worksheet shown in one tab.
struct WorksheetManager {
    std::shared_ptr<Worksheet> ws = std::make_shared<Worksheet>();
    QString tab_name;
};

}  // namespace korvanecore
