/*
 * Tests KRVTM, a read-only Qt table model over a shared DataFrame, whose cells show frame values
 * with column names as horizontal headers and row numbers counted from 1 as vertical ones. The
 * alignment, foreground and tool tip roles separate numbers from text and an empty text from a
 * missing value. Long values and column names are cut for display, while the frame keeps them
 * whole. set_df swaps the frame with a single model reset, and the model holds the caller's shared
 * pointer rather than a copy.
 */
#include "host_interfaces/grid_model.h"

#include "frame/data_frame.h"
#include "tests/support/shown_texts.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// With from_csv an empty field becomes a missing value, as the empty-text test below relies on.
std::shared_ptr<DataFrame> frame(const char* csv)
{
    return DataFrame::from_csv(QString::fromUtf8(csv));
}

TEST(KRVTM, ShowsTheFrameCellByCellWithColumnNamesAsHeaders)
{
    auto df = frame("id,name,price\n1,apple,1.5\n2,,2.25\n3,cherry,\n");
    KRVTM model({.df = df, .display_column_types = false});
    // The tester checks the model's structural consistency on each change and aborts the test at
    // the first breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "name");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "price");
    // Vertical headers count rows from 1.
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "1");

    EXPECT_EQ(model.data(model.index(0, 0)).toLongLong(), 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "apple");
    EXPECT_DOUBLE_EQ(model.data(model.index(1, 2)).toDouble(), 2.25);
    // missing values are empty cells
    EXPECT_TRUE(model.data(model.index(1, 1)).toString().isEmpty());
    EXPECT_TRUE(model.data(model.index(2, 2)).toString().isEmpty());
    // numbers right-aligned, text left-aligned
    EXPECT_TRUE(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    EXPECT_TRUE(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);
    // read-only
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 0), 5));
    // Row 3 is past the end, so the index is invalid and data() returns an empty QVariant.
    EXPECT_FALSE(model.data(model.index(3, 0)).isValid());
}

TEST(KRVTM, AnEmptyTextShowsApartFromAMissingValue)
{
    // A database's answer: row 0 of "s" is an empty text, row 1 a missing value (NULL).
    using Type = DataFrame::ColumnType;
    // The columns are typed explicitly. {{0}, {}} names row 0 for s and nothing for n, which the
    // checks below show as an empty text in row 0 only.
    const auto df = DataFrame::from_csv_bytes("s,n\n,1\n,2\n", {Type::String, Type::Integer}, {{0}, {}});
    KRVTM model({.df = df});
    const QModelIndex empty = model.index(0, 0);
    const QModelIndex missing = model.index(1, 0);
    EXPECT_EQ(model.data(empty).toString(), KRVTM::EMPTY_TEXT);
    EXPECT_TRUE(model.data(missing).toString().isEmpty());
    // An empty text shows EMPTY_TEXT in gray with its own tool tip, while a missing value shows
    // nothing and sets no foreground.
    EXPECT_EQ(model.data(empty, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_FALSE(model.data(missing, Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.data(empty, Qt::ToolTipRole).toString(), "An empty text");
    // A file's empty field is missing, as before.
    KRVTM file_model({.df = frame("s,n\n,1\n")});
    EXPECT_TRUE(file_model.data(file_model.index(0, 0)).toString().isEmpty());
}

TEST(KRVTM, ColumnTypesInTheHeaderOnlyWhenAsked)
{
    auto df = frame("n,x,s\n1,1.5,a\n");
    KRVTM plain({.df = df});
    KRVTM typed({.df = df, .display_column_types = true});
    EXPECT_EQ(plain.headerData(0, Qt::Horizontal).toString(), "n");
    // With types on, the kind follows the name on a second line: int, float or text.
    EXPECT_EQ(typed.headerData(0, Qt::Horizontal).toString(), "n\nint");
    EXPECT_EQ(typed.headerData(1, Qt::Horizontal).toString(), "x\nfloat");
    EXPECT_EQ(typed.headerData(2, Qt::Horizontal).toString(), "s\ntext");
}

// What a view draws: the delegate's text of the cell's display value.
QString shown(const QTableView& view, int row, int column)
{
    // The view's own delegate and locale are used, so the test sees the formatting a user would,
    // not just the raw value from data().
    const auto* delegate = qobject_cast<const QStyledItemDelegate*>(view.itemDelegate());
    return delegate->displayText(view.model()->data(view.model()->index(row, column)), view.locale());
}

TEST(KRVTM, NumbersShowEveryDigitTheyHold)
{
    auto df = DataFrame::from_csv_bytes(
        "f,d,t\n12345678.5,12345678901234567890.0123456789,00123\n0.30000000000000004,NaN,1e3\nnan,,\n-inf,1,x\n",
        {DataFrame::ColumnType::Double, DataFrame::ColumnType::Decimal, DataFrame::ColumnType::String});
    KRVTM model({.df = df, .display_column_types = true});
    QTableView view;
    view.setModel(&model);
    const struct {
        int row;
        int column;
        QString text;
    } cases[] = {
        {0, 0, "12345678.5"}, {1, 0, "0.30000000000000004"}, {2, 0, "NaN"}, {3, 0, "-Infinity"},
        {0, 1, "12345678901234567890.0123456789"}, {1, 1, "NaN"}, {2, 1, ""}, {3, 1, "1"},
        {0, 2, "00123"}, {1, 2, "1e3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QModelIndex index = model.index(c.row, c.column);
        EXPECT_EQ(shown(view, c.row, c.column).toStdString(), c.text.toStdString());
        // The text shown in the tool tip must equal what the cell displays.
        EXPECT_EQ(shown_texts::of_tool_tip(model.data(index, Qt::ToolTipRole).toString()).toStdString(),
                  c.text.toStdString());
    }
    // Exact decimals are numbers: right-aligned, and so named in the header.
    EXPECT_TRUE(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "d\ndecimal");
}

// Texts, and what a cell or the header shows of them (and its tool tip holds).
struct CutCase {
    const char* what;
    QString text;
    QString shown;
};

// The expected cuts: at most 1000 characters, then an ellipsis. At 1001 characters, 1000 x's
// remain plus the ellipsis. emoji takes two UTF-16 units. After 999 x's it would end at 1001, so
// it is dropped whole. After 998 x's it ends exactly at 1000 and is kept, and the ellipsis marks
// the cut "tail". Past 20 lines, the 20th loses its line break, or the "\r\n" pair, before the
// ellipsis. Exactly twenty lines stay unchanged.
std::vector<CutCase> cut_cases()
{
    const QString ellipsis(QChar(0x2026));
    const QString x1000(1000, 'x');
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QString twenty_lines;
    for (int i = 1; i <= 20; ++i)
        twenty_lines += QStringLiteral("line %1\n").arg(i);
    return {
        {"short", "abc", "abc"},
        {"markup", "<b>bold</b> & <i>x</i>", "<b>bold</b> & <i>x</i>"},
        {"10 MB on one line", QString(10 * 1024 * 1024, 'x'), x1000 + ellipsis},
        {"1,000 characters", x1000, x1000},
        {"1,001 characters", x1000 + "y", x1000 + ellipsis},
        {"a pair across the bound", QString(999, 'x') + emoji + "tail", QString(999, 'x') + ellipsis},
        {"a pair inside the bound", QString(998, 'x') + emoji + "tail", QString(998, 'x') + emoji + ellipsis},
        {"twenty lines", twenty_lines, twenty_lines},
        {"twenty lines and more", twenty_lines + "line 21\nline 22", twenty_lines.chopped(1) + ellipsis},
        {"CRLF lines and more", QString("a\r\n").repeated(30), QString("a\r\n").repeated(20).chopped(2) + ellipsis},
        {"a million short lines", QString("ab\n").repeated(1000000), QString("ab\n").repeated(20).chopped(1) + ellipsis},
    };
}

// A tool tip's lines (a line break ends each, a last one shows nothing).
QStringList tool_tip_lines(const QString& tool_tip)
{
    // CRLF is folded to LF and blank lines are dropped, so tool tips are compared line by line,
    // whatever breaks they hold.
    return shown_texts::of_tool_tip(tool_tip).replace("\r\n", "\n").split('\n', Qt::SkipEmptyParts);
}

QStringList lines(QString text)
{
    return text.replace("\r\n", "\n").split('\n', Qt::SkipEmptyParts);
}

// A cell shows (and its tool tip holds) the start of its value only; the frame keeps it whole.
TEST(KRVTM, ALongValueShowsItsStartAndStaysWholeInTheFrame)
{
    const std::vector<CutCase> cases = cut_cases();
    std::vector<std::vector<QVariant>> rows;
    for (const auto& c : cases)
        rows.push_back({c.text, 7});
    const auto df = std::make_shared<DataFrame>(QStringList{"text", "n"}, std::move(rows));
    KRVTM model({.df = df});
    QTableView view;
    view.setModel(&model);
    for (int row = 0; row < int(cases.size()); ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.what);
        const QModelIndex index = model.index(row, 0);
        // A cell shows each '\n' as QChar::LineSeparator, so the expected text is converted the
        // same way.
        EXPECT_TRUE(shown(view, row, 0) == QString(c.shown).replace('\n', QChar::LineSeparator));
        EXPECT_TRUE(tool_tip_lines(model.data(index, Qt::ToolTipRole).toString()) == lines(c.shown));
        EXPECT_TRUE(df->cell(row, 0).toString() == c.text);
        // The cut in column 0 must leave the neighbouring number untouched.
        EXPECT_EQ(model.data(model.index(row, 1)).toLongLong(), 7);
    }
}

// A column's name shows in the header and the header's tool tip as a cell's value does (the
// column's kind after it when asked for); the frame keeps it whole.
TEST(KRVTM, ALongColumnNameShowsItsStartAndStaysWholeInTheFrame)
{
    const std::vector<CutCase> cases = cut_cases();
    QStringList names;
    std::vector<QVariant> row;
    for (const auto& c : cases) {
        names << c.text;
        row.push_back(QStringLiteral("v"));
    }
    const auto df = std::make_shared<DataFrame>(names, std::vector<std::vector<QVariant>>{row});
    KRVTM model({.df = df});
    KRVTM typed({.df = df, .display_column_types = true});
    QTableView view;
    view.setModel(&model);
    // Headers are read through the header view's model, which is the model the view was given.
    const QAbstractItemModel& header_model = *view.horizontalHeader()->model();
    for (int column = 0; column < int(cases.size()); ++column) {
        const auto& c = cases[column];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(header_model.headerData(column, Qt::Horizontal).toString() == c.shown);
        EXPECT_TRUE(tool_tip_lines(header_model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString()) ==
                    lines(c.shown));
        // The kind line is added after the cut, so the name may end in an ellipsis but "text" is
        // always whole.
        EXPECT_TRUE(typed.headerData(column, Qt::Horizontal).toString() == c.shown + "\ntext");
        EXPECT_TRUE(df->column_names()[column] == c.text);
    }
    // One past the last column gives an empty QVariant.
    EXPECT_FALSE(model.headerData(int(cases.size()), Qt::Horizontal).isValid());
}

TEST(KRVTM, ANewFrameIsOneModelResetAndAViewFollowsIt)
{
    KRVTM model({.df = frame("a,b\n1,2\n3,4\n")});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTableView view;
    view.setModel(&model);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A frame of another shape must cause one reset only, with no row insertions or dataChanged
    // signals.
    model.set_df(frame("x,y,z\n5,6,7\n"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(changed.count(), 0);

    EXPECT_EQ(view.model()->rowCount(), 1);
    EXPECT_EQ(view.model()->columnCount(), 3);
    EXPECT_EQ(view.model()->headerData(2, Qt::Horizontal).toString(), "z");
    EXPECT_EQ(view.model()->data(view.model()->index(0, 2)).toLongLong(), 7);

    // A null frame leaves a model with no rows, no columns and no data.
    model.set_df(nullptr);
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST(KRVTM, HoldsTheFrameWithoutCopyingIt)
{
    auto df = frame("a\n1\n");
    KRVTM model({.df = df});
    EXPECT_EQ(model.df().get(), df.get());
    // Two owners, the test's pointer and the model's, show that the model shares the frame rather
    // than copying it.
    EXPECT_EQ(df.use_count(), 2);
}

}  // namespace
