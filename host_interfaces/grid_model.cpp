#include "host_interfaces/grid_model.h"

#include "frame/data_frame.h"
#include "host_interfaces/shown_text.h"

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

// Every digit the double holds (a view would show six: "1.23457e+07" for 12345678.5); NaN, the
// infinities and a negative zero as a database writes them, as an exact decimal column beside it
// shows them.
QString double_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0");  // QString::number drops the sign of zero
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The start of a text cell or a column's name: its head, cut after MAX_SHOWN_LINES lines, "…"
// when anything is cut.
QString shown_text(const DataFrame::CellHead& head)
{
    QString text = head.value.toString();
    bool cut = head.cut;
    int line_end = -1;
    for (int line = 0; line < KRVTM::MAX_SHOWN_LINES; ++line) {
        line_end = text.indexOf(QLatin1Char('\n'), line_end + 1);
        if (line_end < 0)
            break;
    }
    // A line end that closes the last line shown cuts only when something follows it.
    if (line_end >= 0 && (cut || line_end + 1 < text.size())) {
        text.truncate(line_end);
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        cut = true;
    }
    if (cut)
        text += QChar(0x2026);
    return text;
}

}  // namespace

KRVTM::KRVTM(Args args, QObject* parent)
    : QAbstractTableModel(parent),
      _df(std::move(args.df)),
      _display_column_types(args.display_column_types),
      _rows_at_first(args.rows_at_first)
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
    _shown_names.clear();
    if (!_df) {
        _all_rows = _rows = _columns = 0;
        return;
    }
    // a view addresses rows with int; a larger frame shows its first INT_MAX rows
    _all_rows = static_cast<int>(std::min<qint64>(_df->row_count(), std::numeric_limits<int>::max()));
    _rows = _rows_at_first < 0 ? _all_rows : std::min(_all_rows, _rows_at_first);
    _columns = _df->column_count();
    // Cut once here: the header asks for its texts at every paint and size hint.
    for (int column = 0; column < _columns; ++column) {
        QString shown = shown_text(_df->column_name_head(column, MAX_SHOWN_CHARS));
        if (_display_column_types)
            shown += QLatin1Char('\n') + type_name(_df->column_type(column));
        _shown_names << shown;
    }
}

int KRVTM::show_more_rows(int count)
{
    const int added = std::min(std::max(count, 0), _all_rows - _rows);
    if (added > 0) {
        beginInsertRows(QModelIndex(), _rows, _rows + added - 1);
        _rows += added;
        endInsertRows();
    }
    return _all_rows - _rows;
}

bool KRVTM::_holds_empty_text(const QModelIndex& index) const
{
    if (_df->is_missing(index.row(), index.column()))
        return false;
    const DataFrame::CellHead head = _df->cell_head(index.row(), index.column(), 0);
    return head.value.userType() == QMetaType::QString && !head.cut && head.value.toString().isEmpty();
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
        const auto head = _df->cell_head(index.row(), index.column(), MAX_SHOWN_CHARS);
        if (head.value.userType() == QMetaType::Double)
            return double_text(head.value.toDouble());
        if (_holds_empty_text(index))
            return role == Qt::DisplayRole ? QString::fromLatin1(EMPTY_TEXT) : QStringLiteral("An empty text");
        if (head.value.userType() == QMetaType::QString) {
            // A tool tip would read "<b>" in a value as markup.
            return role == Qt::DisplayRole ? shown_text(head) : ShownText::tool_tip(shown_text(head));
        }
        return head.value;
    }
    case Qt::ForegroundRole:
        if (_holds_empty_text(index))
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
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) {
        if (section < 0 || section >= _columns)
            return {};
        // A tool tip would read "<b>" in a name as markup.
        return role == Qt::DisplayRole ? _shown_names[section] : ShownText::tool_tip(_shown_names[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags KRVTM::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
