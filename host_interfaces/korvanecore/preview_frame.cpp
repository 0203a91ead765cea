#include "host_interfaces/korvanecore/preview_frame.h"

#include "frame/data_frame.h"

namespace korvanecore {

namespace {

DataFrame::ColumnType column_type(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::INTEGER: return DataFrame::ColumnType::Integer;
    case ColumnKind::DECIMAL: return DataFrame::ColumnType::Decimal;
    case ColumnKind::FLOAT: return DataFrame::ColumnType::Double;
    case ColumnKind::TEXT:
    case ColumnKind::BOOLEAN:
    case ColumnKind::DATE_TIME:
    case ColumnKind::BINARY: break;
    }
    return DataFrame::ColumnType::String;
}

}  // namespace

std::shared_ptr<DataFrame> preview_frame(const PreviewResponse& response)
{
    if (!response.column_kinds)
        return DataFrame::from_csv(response.csv_str);
    std::vector<DataFrame::ColumnType> types;
    types.reserve(response.column_kinds->size());
    for (const ColumnKind kind : *response.column_kinds)
        types.push_back(column_type(kind));
    static const std::vector<RowBits> none;
    return DataFrame::from_csv_bytes(response.csv_str.toUtf8(), types, response.empty_texts ? *response.empty_texts : none);
}

}  // namespace korvanecore
