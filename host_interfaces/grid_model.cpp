#include "host_interfaces/grid_model.h"

#include "frame/data_frame.h"

#include <QBrush>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
QString type_name(DataFrame::ColumnType type)
{
    switch (type) {
    case DataFrame::ColumnType::Integer:
        return QStringLiteral("int");
    case DataFrame::ColumnType::Double:
        return QStringLiteral("float");
    case DataFrame::ColumnType::Decimal:
        return QStringLiteral("decimal");
    case DataFrame::ColumnType::String:
        break;
    }
    return QStringLiteral("text");
}

// Every digit the double holds (a view would show six: "1.23457e+07" for 12345678.5); NaN and
// the infinities as a database writes them, as an exact decimal column beside it shows them.
// A cell that holds an empty text, which a missing value (a null QVariant) is not.
bool is_empty_text(const QVariant& value)
{
    return value.userType() == QMetaType::QString && !value.isNull() && value.toString().isEmpty();
}

QString double_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

KRVTM::KRVTM(Args args, QObject* parent)
    : QAbstractTableModel(parent), _df(std::move(args.df)), _display_column_types(args.display_column_types)
{
    _cache_shape();
}

void KRVTM::set_df(std::shared_ptr<DataFrame> df)
{
    beginResetModel();
    _df = std::move(df);
    _cache_shape();
    endResetModel();
}

void KRVTM::_cache_shape()
{
    if (!_df) {
        _rows = _columns = 0;
        _names.clear();
        return;
    }
    // a view addresses rows with int; a larger frame shows its first INT_MAX rows
    _rows = static_cast<int>(std::min<qint64>(_df->row_count(), std::numeric_limits<int>::max()));
    _columns = _df->column_count();
    _names = _df->column_names();
}

int KRVTM::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _rows;
}

int KRVTM::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _columns;
}

QVariant KRVTM::data(const QModelIndex& index, int role) const
{
    if (!_df || !index.isValid() || index.row() >= _rows || index.column() >= _columns)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const QVariant value = _df->cell(index.row(), index.column());
        if (value.userType() == QMetaType::Double)
            return double_text(value.toDouble());
        if (is_empty_text(value))
            return role == Qt::DisplayRole ? QString::fromLatin1(EMPTY_TEXT) : QStringLiteral("An empty text");
        return value;
    }
    case Qt::ForegroundRole:
        if (is_empty_text(_df->cell(index.row(), index.column())))
            return QBrush(Qt::gray);
        return {};
    case Qt::TextAlignmentRole:
        if (_df->column_type(index.column()) != DataFrame::ColumnType::String)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant KRVTM::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section < 0 || section >= _columns)
            return {};
        if (_display_column_types)
            return _names[section] + QLatin1Char('\n') + type_name(_df->column_type(section));
        return _names[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags KRVTM::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
