#include "host_interfaces/korvanecore/preview_frame.h"

#include "frame/csv_frame_reader.h"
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
    const QByteArray csv = response.csv_str.toUtf8();
    // The node's answer is within its cap as a whole, and a record of it may be larger than the
    // record it was read from (quotes doubled): no record limit of its own.
    CsvFrameOptions options{.max_record_bytes = csv.size()};
    if (!response.column_kinds)
        return CsvFrameReader::read(csv.constData(), static_cast<size_t>(csv.size()), QStringLiteral("CSV text"),
                                    std::nullopt, options);
    std::vector<DataFrame::ColumnType> types;
    types.reserve(response.column_kinds->size());
    for (const ColumnKind kind : *response.column_kinds)
        types.push_back(column_type(kind));
    static const std::vector<RowBits> none;
    options.column_types = &types;
    options.empty_texts = response.empty_texts ? &*response.empty_texts : &none;
    return CsvFrameReader::read(csv.constData(), static_cast<size_t>(csv.size()), QStringLiteral("CSV text"),
                                std::nullopt, options);
}

}  // namespace korvanecore
