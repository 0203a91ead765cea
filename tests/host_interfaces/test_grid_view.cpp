// The application's table view on tables of millions of rows: type-to-find asks for a bounded
// number of rows and finds what lies near the current one; a selected column's header is drawn
// without asking for its rows, and looks as Qt's own header draws it.

#include "host_interfaces/grid_header.h"
#include "host_interfaces/grid_view.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int MANY_ROWS = 4'000'000;

// A table of `rows` rows and three columns that holds nothing: a cell is "item <row>" unless
// planted, and every call for a cell's value or flags is counted.
class CountingModel : public QAbstractTableModel {
public:
    explicit CountingModel(int rows) : _rows(rows) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : _rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        ++data_calls;
        if (role != Qt::DisplayRole)
            return {};
        const auto found = planted.find({index.row(), index.column()});
        return found != planted.end() ? found->second : QStringLiteral("item %1").arg(index.row());
    }
    Qt::ItemFlags flags(const QModelIndex&) const override
    {
        ++flags_calls;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    void reset_counts() { data_calls = flags_calls = 0; }

    std::map<std::pair<int, int>, QString> planted;  // (row, column) -> value
    mutable qint64 data_calls = 0;
    mutable qint64 flags_calls = 0;

private:
    int _rows;
};

// A view over the model, shown, with the keyboard interval long enough that keys typed one
// after the other add up whatever the machine's speed.
struct ShownView {
    explicit ShownView(CountingModel& model)
    {
        view.setModel(&model);
        view.resize(500, 400);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::setKeyboardInputInterval(60'000);
    }
    ~ShownView() { QApplication::setKeyboardInputInterval(_interval); }

    KRVTableView view;

private:
    int _interval = QApplication::keyboardInputInterval();
};

// The number of rows the view shows at once, well above what it shows.
constexpr int ROWS_ON_SHOW_AT_MOST = 200;

TEST(KRVTableViewFind, AKeyAsksForABoundedNumberOfRowsOfAHugeTable)
{
    CountingModel model(MANY_ROWS);
    ShownView shown(model);
    KRVTableView& view = shown.view;
    const struct {
        const char* what;
        std::function<void()> place;  // where the user is
    } cases[] = {
        {"no current cell", [] {}},
        {"in the middle", [&] { view.setCurrentIndex(model.index(MANY_ROWS / 2, 1)); }},
        {"at the end", [&] { view.setCurrentIndex(model.index(MANY_ROWS - 1, 0)); }},
        {"scrolled away from the current cell",
         [&] {
             view.setCurrentIndex(model.index(10, 0));
             view.scrollTo(model.index(3'000'000, 0), QAbstractItemView::PositionAtTop);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.setCurrentIndex(QModelIndex());
        c.place();
        QCoreApplication::processEvents();
        // No value starts with what is typed: each key looks as far as it may.
        for (const char* key : {"z", "q", "z"}) {
            model.reset_counts();
            QTest::keyClicks(&view, key);
            EXPECT_LE(model.data_calls, 2 * KRVTableView::FIND_ROWS_AROUND + 1 + ROWS_ON_SHOW_AT_MOST) << key;
        }
    }
}

// Where type-to-find leads, in a table of millions of rows with a few values planted; the user
// starts at row 1,000 of column 0 and types the keys one after the other.
TEST(KRVTableViewFind, FindsWhatLiesNearTheCurrentRowAsQtWould)
{
    const int start = 1000;
    const int beyond = start + KRVTableView::FIND_ROWS_AROUND + 500;
    const struct {
        const char* what;
        std::map<std::pair<int, int>, QString> planted;
        QString keys;
        int found;  // the current row afterwards
        bool scrolled_to_far_rows = false;
    } cases[] = {
        {"the next match below", {{{1010, 0}, "apple"}, {{990, 0}, "avocado"}}, "a", 1010},
        {"case aside", {{{1010, 0}, "Apple"}}, "a", 1010},
        {"wraps to a match above", {{{990, 0}, "apple"}}, "a", 990},
        {"the current row's own value only once it is left", {{{start, 0}, "apple"}, {{1003, 0}, "apricot"}}, "a", 1003},
        {"keys add up to a prefix", {{{1002, 0}, "ab"}, {{1004, 0}, "ac"}}, "ac", 1004},
        {"a key typed again looks past the current row", {{{1002, 0}, "aa1"}, {{1004, 0}, "aa2"}}, "aa", 1004},
        {"in the current column only", {{{1002, 1}, "apple"}}, "a", start},
        {"nothing near", {{{beyond, 0}, "apple"}}, "a", start},
        {"far rows, on show", {{{3'000'005, 0}, "apple"}}, "a", 3'000'005, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingModel model(MANY_ROWS);
        model.planted = c.planted;
        ShownView shown(model);
        shown.view.setCurrentIndex(model.index(start, 0));
        if (c.scrolled_to_far_rows)
            shown.view.scrollTo(model.index(3'000'000, 0), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        QTest::keyClicks(&shown.view, c.keys);
        EXPECT_EQ(shown.view.currentIndex().row(), c.found);
        EXPECT_EQ(shown.view.currentIndex().column(), 0);
    }
}

// On a table the rows looked at hold whole, keys lead where Qt's own type-to-find leads.
TEST(KRVTableViewFind, OnASmallTableLeadsWhereQtsOwnLeads)
{
    CountingModel model(40);
    const char* const values[] = {"apple", "avocado", "Banana", "aa", "aab", "apricot", "cherry", "aa again"};
    for (int i = 0; i < int(std::size(values)); ++i)
        model.planted[{i * 5 + 1, 0}] = values[i];
    const auto restore = qScopeGuard([interval = QApplication::keyboardInputInterval()] {
        QApplication::setKeyboardInputInterval(interval);
    });
    QApplication::setKeyboardInputInterval(60'000);
    const struct {
        int start;  // -1: no current cell
        const char* keys;
    } cases[] = {{-1, "a"}, {0, "ap"}, {7, "aaa"}, {7, "aab"}, {30, "a"}, {39, "b"}, {12, "Ch"}, {6, "av"}, {1, "zz"}, {16, "aa"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + c.keys);
        KRVTableView ours;
        QTableView qts;
        for (QTableView* view : std::initializer_list<QTableView*>{&ours, &qts}) {
            view->setModel(&model);
            if (c.start >= 0)
                view->setCurrentIndex(model.index(c.start, 0));
        }
        for (const char key : std::string(c.keys)) {
            QTest::keyClicks(&ours, QString(QChar(key)));
            QTest::keyClicks(&qts, QString(QChar(key)));
            EXPECT_EQ(ours.currentIndex(), qts.currentIndex()) << key;
        }
    }
}

TEST(KRVTableViewFind, AKeyTypedAfterTheIntervalStartsANewPrefix)
{
    CountingModel model(MANY_ROWS);
    model.planted = {{{1002, 0}, "ab"}, {{1004, 0}, "b"}, {{1006, 0}, "ab again"}};
    ShownView shown(model);
    QApplication::setKeyboardInputInterval(50);
    shown.view.setCurrentIndex(model.index(1000, 0));

    QTest::keyClicks(&shown.view, "a");
    EXPECT_EQ(shown.view.currentIndex().row(), 1002);
    QTest::qWait(150);
    QTest::keyClicks(&shown.view, "b");
    EXPECT_EQ(shown.view.currentIndex().row(), 1004) << "looked for \"ab\" rather than \"b\"";
}

// The view with every row or whole columns selected: painting its header asks the model for no
// row of them (Qt's header asks for every row of each selected column on show).
TEST(KRVHeaderViewPaint, ASelectedColumnPaintsWithoutAskingForItsRows)
{
    CountingModel model(MANY_ROWS);
    ShownView shown(model);
    KRVTableView& view = shown.view;
    const struct {
        const char* what;
        std::function<void()> select;
    } cases[] = {
        {"a column", [&] { view.selectColumn(1); }},
        {"a column's header clicked",
         [&] {
             QHeaderView* header = view.horizontalHeader();
             QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
         }},
        {"every row", [&] { view.selectAll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.clearSelection();
        QCoreApplication::processEvents();
        c.select();
        model.reset_counts();
        view.horizontalHeader()->viewport()->repaint();
        view.verticalHeader()->viewport()->repaint();
        view.viewport()->repaint();
        // The cells and row numbers on show, a few calls each.
        EXPECT_LE(model.flags_calls + model.data_calls, 20 * ROWS_ON_SHOW_AT_MOST);
        EXPECT_FALSE(view.selectionModel()->selection().isEmpty());
    }
    EXPECT_EQ(view.column_header()->column_selection(0), KRVHeaderView::ColumnSelection::WHOLE);
}

// A click on a column's header with Ctrl, with a whole column selected: selecting another column
// or taking the selected one back asks the model for no row of them (Qt's view asks the
// header's selection model which columns are wholly selected, walking their rows).
TEST(KRVHeaderViewPaint, ACtrlClickOnAHeaderDoesNotAskForTheColumnsRows)
{
    CountingModel model(MANY_ROWS);
    ShownView shown(model);
    KRVTableView& view = shown.view;
    QHeaderView* header = view.horizontalHeader();
    const auto click = [&](int section, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers,
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    click(1, Qt::NoModifier);
    QCoreApplication::processEvents();
    model.reset_counts();
    click(2, Qt::ControlModifier);
    click(1, Qt::ControlModifier);
    EXPECT_LE(model.flags_calls + model.data_calls, 20 * ROWS_ON_SHOW_AT_MOST);
    EXPECT_EQ(view.column_header()->column_selection(1), KRVHeaderView::ColumnSelection::NONE);
    EXPECT_EQ(view.column_header()->column_selection(2), KRVHeaderView::ColumnSelection::WHOLE);
}

// Clicks on the headers, with and without Ctrl and Shift, dragged over sections, in the view's
// selection modes: the cells selected afterwards are those Qt's own view selects.
TEST(KRVHeaderViewPaint, ClicksOnTheHeaderSelectAsQtsOwnView)
{
    CountingModel model(12);
    KRVTableView ours;
    QTableView qts;
    const std::vector<QTableView*> views = {&ours, &qts};
    for (QTableView* view : views) {
        view->setModel(&model);
        view->resize(420, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    struct Step {
        int section;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> drag = {};  // sections the press is dragged over, in turn, before its release
    };
    const struct {
        const char* what;
        QAbstractItemView::SelectionMode mode;
        std::vector<Step> steps;
    } cases[] = {
        {"Ctrl adds a column, and takes it back", QAbstractItemView::ExtendedSelection,
         {{0, Qt::NoModifier}, {2, Qt::ControlModifier}, {0, Qt::ControlModifier}, {2, Qt::ControlModifier}}},
        {"Ctrl on a column partly selected", QAbstractItemView::ExtendedSelection, {{1, Qt::ControlModifier}}},
        {"Shift after Ctrl", QAbstractItemView::ExtendedSelection, {{0, Qt::NoModifier}, {2, Qt::ControlModifier}, {1, Qt::ShiftModifier}}},
        {"Ctrl dragged over sections", QAbstractItemView::ExtendedSelection,
         {{0, Qt::NoModifier}, {1, Qt::ControlModifier, {2}}, {2, Qt::ControlModifier, {0}}}},
        {"Ctrl dragged over sections and back", QAbstractItemView::ExtendedSelection,
         {{0, Qt::NoModifier}, {1, Qt::ControlModifier, {2, 1}}, {0, Qt::ControlModifier, {1, 2, 1}}}},
        {"clicks in multi-selection", QAbstractItemView::MultiSelection, {{1, Qt::NoModifier}, {2, Qt::NoModifier}, {1, Qt::NoModifier}}},
        {"a drag in multi-selection", QAbstractItemView::MultiSelection, {{0, Qt::NoModifier, {2, 1}}, {1, Qt::NoModifier}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (QTableView* view : views) {
            view->setSelectionMode(c.mode);
            view->clearSelection();
            // Row 3 of column 1 selected at first.
            view->selectionModel()->select(model.index(3, 1), QItemSelectionModel::Select);
            QHeaderView* header = view->horizontalHeader();
            const auto at = [&](int section) {
                return QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2);
            };
            for (const Step& step : c.steps) {
                QTest::mousePress(header->viewport(), Qt::LeftButton, step.modifiers, at(step.section));
                int last = step.section;
                for (const int over : step.drag) {
                    QMouseEvent move(QEvent::MouseMove, at(over), Qt::LeftButton, Qt::LeftButton, step.modifiers);
                    QCoreApplication::sendEvent(header->viewport(), &move);
                    last = over;
                }
                QTest::mouseRelease(header->viewport(), Qt::LeftButton, step.modifiers, at(last));
            }
        }
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < model.columnCount(); ++column)
                EXPECT_EQ(ours.selectionModel()->isSelected(model.index(row, column)),
                          qts.selectionModel()->isSelected(model.index(row, column)))
                    << row << ", " << column;
    }
}

// What the header shows of a selection is what QHeaderView shows: the same pixels, side by side
// in one window, for each selection, in a style that draws pressed and selected sections sunken
// and in the application's; and in the first a selection does show.
TEST(KRVHeaderViewPaint, LooksAsQtsOwnHeaderForEachSelection)
{
    CountingModel model(12);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* ours = new KRVTableView(&window);
    auto* qts = new QTableView(&window);
    const std::vector<QTableView*> views = {ours, qts};
    for (QTableView* view : views) {
        view->setModel(&model);
        view->setFixedSize(420, 300);
        layout->addWidget(view);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();

    const auto header_image = [](QTableView* view) { return view->horizontalHeader()->grab().toImage(); };
    const auto press_section = [](QTableView* view, int section) {
        QHeaderView* header = view->horizontalHeader();
        QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    const struct {
        const char* what;
        std::function<void(QTableView*)> select;
        bool pressed = false;
    } cases[] = {
        {"nothing", [](QTableView*) {}},
        {"a column", [](QTableView* v) { v->selectColumn(1); }},
        {"two columns side by side",
         [](QTableView* v) {
             v->selectionModel()->select(QItemSelection(v->model()->index(0, 0), v->model()->index(11, 1)),
                                         QItemSelectionModel::ClearAndSelect);
         }},
        {"a column in two ranges",
         [](QTableView* v) {
             QItemSelection two(v->model()->index(0, 2), v->model()->index(5, 2));
             two.select(v->model()->index(6, 2), v->model()->index(11, 2));
             v->selectionModel()->select(two, QItemSelectionModel::ClearAndSelect);
         }},
        {"part of a column",
         [](QTableView* v) {
             v->selectionModel()->select(QItemSelection(v->model()->index(2, 1), v->model()->index(5, 1)),
                                         QItemSelectionModel::ClearAndSelect);
         }},
        {"every row", [](QTableView* v) { v->selectAll(); }},
        {"a column with a row taken out",
         [](QTableView* v) {
             v->selectColumn(1);
             v->selectionModel()->select(v->model()->index(4, 1), QItemSelectionModel::Deselect);
         }},
        {"a section pressed, nothing selectable",
         [&](QTableView* v) {
             v->setSelectionMode(QAbstractItemView::NoSelection);
             press_section(v, 2);
         },
         true},
    };
    for (const char* style_name : {"Windows", "Fusion"}) {
        SCOPED_TRACE(style_name);
        std::unique_ptr<QStyle> style(QStyleFactory::create(style_name));
        ASSERT_TRUE(style);
        for (QTableView* view : views)
            view->horizontalHeader()->setStyle(style.get());
        const QImage unselected = header_image(ours);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            for (QTableView* view : views) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
                view->clearSelection();
                c.select(view);
            }
            const QImage got = header_image(ours);
            EXPECT_TRUE(got == header_image(qts));
            if (style_name == std::string("Windows")) {
                EXPECT_EQ(got == unselected, c.what == std::string("nothing"));
            }
            if (c.pressed)
                for (QTableView* view : views)
                    QTest::mouseRelease(view->horizontalHeader()->viewport(), Qt::LeftButton);
        }
        for (QTableView* view : views)
            view->horizontalHeader()->setStyle(nullptr);
    }
}

}  // namespace
