/*
 * Exercises the directory tree model and its elements with GoogleTest. It covers element flags and
 * uuids, how nested sub_elements become rows and indexes, the display, icon and header data,
 * look-ups by key and by uuid, replacing and appending a folder's children, refreshing values
 * under a live tree view, and timing on a level of 100000 rows. The helpers build file and folder
 * elements whose name and prefix are cut from a slash-separated key. CheckedModel runs
 * QAbstractItemModelTester in warning mode and collects its messages, so each test can assert
 * there were none. SampleTree is the small fixed tree most tests start from.
 */
#include "host_interfaces/outline_model.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTreeView>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using Element = KRVDirectoryTreeElement;
using ElementPtr = KRVDirectoryTreeElementPtr;
using ElementList = KRVDirectoryTreeElementList;

// The name is the text after the last '/' and the prefix is everything before it, so "data/a.csv"
// gives name "a.csv" and prefix "data". Size and last_modified stay invalid QVariants unless
// passed; the columns then show an empty string.
ElementPtr file(const QString& key, QVariant size = {}, QVariant last_modified = {})
{
    return std::make_shared<Element>(Element::Args{
        .name = key.section('/', -1),
        .key = key,
        .prefix = key.section('/', 0, -2),
        .size = std::move(size),
        .last_modified = std::move(last_modified),
    });
}

// A folder that was never listed: one placeholder child.
ElementPtr unloaded_folder(const QString& key)
{
    // children_loaded is false, so needs_load() is true. The dummy gives the folder one row, so a
    // view can show an expander before any listing arrives.
    return std::make_shared<Element>(Element::Args{
        .name = key.section('/', -1),
        .key = key,
        .prefix = key.section('/', 0, -2),
        .is_folder = true,
        .sub_elements = {Element::dummy_element()},
        .children_loaded = false,
    });
}

// The children are used exactly as given and the folder counts as listed, so needs_load() is
// false. An empty list therefore makes a folder with no rows and no expander.
ElementPtr loaded_folder(const QString& key, ElementList children)
{
    return std::make_shared<Element>(Element::Args{
        .name = key.section('/', -1),
        .key = key,
        .prefix = key.section('/', 0, -2),
        .is_folder = true,
        .sub_elements = std::move(children),
        .children_loaded = true,
    });
}

// Runs Qt's model checker over a model and collects what it complains about.
class CheckedModel
{
public:
    // The shared message list is cleared first, so complaints from an earlier checker don't carry
    // over. The handler is installed before the tester exists, so the checks it runs as soon as it
    // attaches are captured too.
    explicit CheckedModel(QAbstractItemModel* model)
    {
        _messages().clear();
        // The previous handler is kept so the destructor can put it back.
        _previous = qInstallMessageHandler(&CheckedModel::_handler);
        _tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // The tester is destroyed first, so it stops watching the model before the earlier handler
    // returns.
    ~CheckedModel()
    {
        _tester.reset();
        qInstallMessageHandler(_previous);
    }
    QStringList complaints() const { return _messages(); }

private:
    // The handler is a plain function pointer with no object, so the messages live in one
    // function-local static. Every CheckedModel shares that list, so only one checker should be
    // live at a time.
    static QStringList& _messages()
    {
        static QStringList messages;
        return messages;
    }
    static void _handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Only non-debug messages in the "qt.modeltest" category are kept. Every other message is
        // dropped and not passed on to the previous handler while a checker is installed.
        if (type != QtDebugMsg && context.category && QByteArray(context.category) == "qt.modeltest")
            _messages().append(text);
    }

    QtMessageHandler _previous = nullptr;
    std::unique_ptr<QAbstractItemModelTester> _tester;
};

// siblingAtColumn lets callers pass an index from any column of the row. A value with no string
// form comes back as an empty QString.
QString display(const QAbstractItemModel& model, const QModelIndex& index, int column)
{
    return model.data(index.siblingAtColumn(column), Qt::DisplayRole).toString();
}

// With no parent the row is read from the root level.
QString name_at(const KRVDirectoryTreeModel& model, int row, const QModelIndex& parent = {})
{
    return display(model, model.index(row, KRVDirectoryTreeModel::COLUMN_INDEX_NAME, parent),
                   KRVDirectoryTreeModel::COLUMN_INDEX_NAME);
}

// Root: data (loaded: data/raw (unloaded), data/a.csv), docs (unloaded), top.txt
struct SampleTree
{
    ElementPtr raw = unloaded_folder("data/raw");
    ElementPtr a_csv = file("data/a.csv", qint64(1234), QStringLiteral("2024-01-02 03:04:05"));
    // Members are initialised in declaration order, so raw and a_csv already exist when data takes
    // them as children, and roots sees all three top-level elements.
    ElementPtr data = loaded_folder("data", {raw, a_csv});
    ElementPtr docs = unloaded_folder("docs");
    ElementPtr top = file("top.txt", QStringLiteral("12 KB"));
    ElementList roots{data, docs, top};
};

}  // namespace

// --- elements ---------------------------------------------------------------------------------

TEST(OutlineElement, NeedsLoadExactlyForUnlistedFolders)
{
    // Each row gives the two flags and the expected needs_load(). Only a folder whose children are
    // not loaded needs a load; a file never does, whatever its flag.
    struct Row
    {
        bool is_folder;
        bool children_loaded;
        bool expected;
    };
    const Row rows[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
        {false, true, false},
    };
    for (const Row& row : rows) {
        Element element({.key = "k", .is_folder = row.is_folder, .children_loaded = row.children_loaded});
        EXPECT_EQ(element.needs_load(), row.expected)
            << "is_folder=" << row.is_folder << " children_loaded=" << row.children_loaded;
    }

    // Leaving children_loaded out defaults it to false. Flipping the field afterwards changes the
    // answer, so needs_load() reads the field each time and does not cache it at construction.
    Element folder({.key = "f", .is_folder = true});
    ASSERT_TRUE(folder.needs_load());
    folder.children_loaded = true;
    EXPECT_FALSE(folder.needs_load());
}

TEST(OutlineElement, KeepsConstructorValuesAndMakesUniqueUuids)
{
    const auto child = file("p/q/c.csv");
    Element element({.name = "q",
                     .key = "p/q",
                     .prefix = "p",
                     .size = qint64(7),
                     .is_folder = true,
                     .last_modified = QStringLiteral("yesterday"),
                     .sub_elements = {child},
                     .children_loaded = true});
    EXPECT_EQ(element.name, "q");
    EXPECT_EQ(element.key, "p/q");
    EXPECT_EQ(element.prefix, std::optional<QString>("p"));
    EXPECT_EQ(element.size, QVariant(qint64(7)));
    EXPECT_TRUE(element.is_folder);
    EXPECT_EQ(element.last_modified.toString(), "yesterday");
    ASSERT_EQ(element.sub_elements.size(), 1u);
    EXPECT_EQ(element.sub_elements[0], child);
    EXPECT_TRUE(element.children_loaded);
    // total_rows is never set from Args and stays empty until something assigns it, as the
    // reset_data test does later.
    EXPECT_FALSE(element.total_rows.has_value());
    EXPECT_FALSE(element.is_dummy());

    // An element built with only a key keeps prefix as nullopt rather than an empty string.
    Element bare({.key = "x"});
    EXPECT_FALSE(bare.prefix.has_value()) << "absent prefix stays absent";

    // 500 files and 500 dummies must give 1000 distinct non-empty uuids. So dummies get their own
    // uuids, and a uuid never repeats across elements created in a row.
    std::set<QString> uuids;
    for (int i = 0; i < 500; ++i) {
        uuids.insert(file(QString::number(i))->uuid);
        uuids.insert(Element::dummy_element()->uuid);
    }
    EXPECT_EQ(uuids.size(), 1000u);
    EXPECT_EQ(uuids.count(QString()), 0u);
}

TEST(OutlineElement, DummyIsAPlaceholderThatNeedsNoLoad)
{
    const auto dummy = Element::dummy_element();
    EXPECT_TRUE(dummy->is_dummy());
    EXPECT_FALSE(dummy->is_folder);
    EXPECT_FALSE(dummy->needs_load());
    EXPECT_TRUE(dummy->sub_elements.empty());
    // This compares shared_ptrs, so each call must return a new object and not one shared
    // placeholder.
    EXPECT_NE(dummy, Element::dummy_element()) << "each folder gets its own placeholder";
}

// --- building -----------------------------------------------------------------------------

TEST(OutlineModel, BuildsNestedLevelsFromSubElements)
{
    SampleTree t;
    // Rows follow the order of the list passed in: data, docs, top.txt. Inside data they follow
    // its sub_elements: raw, then a.csv.
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);

    ASSERT_TRUE(model.root_elements.has_value());
    EXPECT_EQ(*model.root_elements, t.roots);
    EXPECT_EQ(model.columnCount(), 3);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(name_at(model, 0), "data");
    EXPECT_EQ(name_at(model, 1), "docs");
    EXPECT_EQ(name_at(model, 2), "top.txt");

    const QModelIndex data = model.index(0, 0);
    ASSERT_EQ(model.rowCount(data), 2);
    EXPECT_EQ(name_at(model, 0, data), "raw");
    EXPECT_EQ(name_at(model, 1, data), "a.csv");

    const QModelIndex raw = model.index(0, 0, data);
    ASSERT_EQ(model.rowCount(raw), 1);
    const QModelIndex placeholder = model.index(0, 0, raw);
    // The unloaded folder's single row wraps the dummy element. NoItemFlags makes it neither
    // selectable nor enabled.
    EXPECT_TRUE(model.get_node(placeholder)->ref->is_dummy());
    EXPECT_EQ(model.flags(placeholder), Qt::NoItemFlags);
    // Row 1 under data is a.csv, a file with no children, so it has zero rows.
    EXPECT_EQ(model.rowCount(model.index(1, 0, data)), 0);

    // Each valid index carries its node; the node wraps the element and knows its parent.
    auto* raw_node = static_cast<KRVDirectoryTreeNode*>(raw.internalPointer());
    // internalPointer() of a valid index is the KRVDirectoryTreeNode itself, the same pointer
    // get_node returns.
    ASSERT_NE(raw_node, nullptr);
    EXPECT_EQ(raw_node, model.get_node(raw));
    EXPECT_EQ(raw_node->ref, t.raw);
    EXPECT_EQ(raw_node->parent, model.get_node(data));
    EXPECT_EQ(model.get_node(data)->sub_nodes.size(), 2u);
    EXPECT_EQ(model.get_node(data)->sub_nodes[1]->ref, t.a_csv);
    EXPECT_EQ(model.parent(raw), data);
    EXPECT_FALSE(model.parent(data).isValid());
    // Indexes in any column of a row point at the one node, so the node is per row and not per
    // cell.
    EXPECT_EQ(model.get_node(model.index(0, KRVDirectoryTreeModel::COLUMN_INDEX_SIZE, data)), raw_node)
        << "every column of a row is the same node";

    // On failure the collected model-tester messages are printed one per line.
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, HeadersAndColumnsShowValuesAsGiven)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    using M = KRVDirectoryTreeModel;

    // Header text comes from headerData for horizontal orientation by the COLUMN_INDEX_*
    // constants, which are not assumed to be 0, 1, 2 here.
    EXPECT_EQ(model.headerData(M::COLUMN_INDEX_NAME, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model.headerData(M::COLUMN_INDEX_LAST_MODIFIED, Qt::Horizontal).toString(), "Last Modified");
    EXPECT_EQ(model.headerData(M::COLUMN_INDEX_SIZE, Qt::Horizontal).toString(), "Size");

    const QModelIndex a_csv = model.find_by_key("data/a.csv");
    const QModelIndex top = model.find_by_key("top.txt");
    const QModelIndex docs = model.find_by_key("docs");
    struct Row
    {
        QModelIndex index;
        int column;
        QString expected;
    };
    // Values are shown as they were stored. The qint64 1234 prints as "1234", the string "12 KB"
    // appears unchanged, and a missing date or size, including a folder's size, shows as an empty
    // string.
    const Row rows[] = {
        {a_csv, M::COLUMN_INDEX_NAME, "a.csv"},
        {a_csv, M::COLUMN_INDEX_LAST_MODIFIED, "2024-01-02 03:04:05"},
        {a_csv, M::COLUMN_INDEX_SIZE, "1234"},
        {top, M::COLUMN_INDEX_LAST_MODIFIED, ""},
        {top, M::COLUMN_INDEX_SIZE, "12 KB"},
        {docs, M::COLUMN_INDEX_SIZE, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(display(model, row.index, row.column), row.expected)
            << display(model, row.index, 0).toStdString() << " column " << row.column;
}

TEST(OutlineModel, FoldersAndFilesHaveDifferentIcons)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    // Icons are read from DecorationRole on column 0 of the row.
    const auto icon = [&](const QModelIndex& index) {
        return model.data(index.siblingAtColumn(0), Qt::DecorationRole).value<QIcon>();
    };
    const QIcon folder = icon(model.find_by_key("docs"));
    const QIcon file_icon = icon(model.find_by_key("top.txt"));
    ASSERT_FALSE(folder.isNull());
    ASSERT_FALSE(file_icon.isNull());
    // The icons are compared as rendered 16-pixel images rather than as icon objects.
    EXPECT_NE(folder.pixmap(16).toImage(), file_icon.pixmap(16).toImage());
    // Row 0 under docs is its placeholder, which has no decoration.
    EXPECT_TRUE(icon(model.index(0, 0, model.find_by_key("docs"))).isNull()) << "placeholder has no icon";
}

TEST(OutlineModel, FoldersOfferToOpenFilesDoNot)
{
    // docs: placeholder; bare: unlisted without placeholder; empty: listed, nothing in it
    const auto bare = std::make_shared<Element>(Element::Args{.key = "bare", .is_folder = true});
    const auto empty = loaded_folder("empty", {});
    SampleTree t;
    // The model gets a mix of five roots: a listed folder, a folder with a placeholder, a bare
    // unlisted folder, a listed empty folder, and a file.
    KRVDirectoryTreeModel model({t.data, t.docs, bare, empty, t.top});

    struct Row
    {
        QString key;
        bool expected;
    };
    // hasChildren is true for any folder not yet listed, even with no rows at all, so "bare" still
    // offers to open. It is false for a listed empty folder and for files.
    const Row rows[] = {{"data", true}, {"docs", true}, {"bare", true}, {"empty", false}, {"top.txt", false}};
    for (const Row& row : rows)
        EXPECT_EQ(model.hasChildren(model.find_by_key(row.key)), row.expected) << row.key.toStdString();
    // The invisible root answers true because it has rows.
    EXPECT_TRUE(model.hasChildren());
}

TEST(OutlineModel, RootElementsAbsentOnlyWithoutAList)
{
    // nullopt means no list was ever given. It differs from an empty list only in root_elements;
    // both show zero rows.
    KRVDirectoryTreeModel none(std::nullopt);
    EXPECT_FALSE(none.root_elements.has_value());
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_FALSE(none.hasChildren());

    KRVDirectoryTreeModel empty(ElementList{});
    ASSERT_TRUE(empty.root_elements.has_value());
    EXPECT_TRUE(empty.root_elements->empty());
    EXPECT_EQ(empty.rowCount(), 0);
    CheckedModel checked(&empty);
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, NullElementsAreSkipped)
{
    SampleTree t;
    // A null entry in the root list gets no row. Two rows remain, so top.txt moves up to row 1.
    KRVDirectoryTreeModel model({t.docs, nullptr, t.top});
    CheckedModel checked(&model);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(name_at(model, 1), "top.txt");
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

// A name's control characters are written out: a line feed would hide the rest of the name,
// an escape would act. The key stays as it is.
TEST(OutlineModel, NamesShowTheirControlCharactersWrittenOut)
{
    const struct {
        QString name;
        QString shown;
    } cases[] = {{"a\nb.csv", "a\\u000ab.csv"}, {"\x1b[31mred.csv", "\\u001b[31mred.csv"}, {"tab\t.csv", "tab\\u0009.csv"},
                 {"plain.csv", "plain.csv"}};
    // For each case the display name is compared with the escaped text, while find_by_key must
    // still match the unescaped key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        auto element = std::make_shared<KRVDirectoryTreeElement>(
            KRVDirectoryTreeElement::Args{.name = c.name, .key = "data/" + c.name});
        KRVDirectoryTreeModel model(ElementList{element});
        EXPECT_EQ(name_at(model, 0), c.shown);
        EXPECT_TRUE(model.find_by_key("data/" + c.name).isValid());
    }
}

// --- look-ups -----------------------------------------------------------------------------

TEST(OutlineModel, FindByKeyAtEveryDepth)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);

    struct Row
    {
        QString key;
        ElementPtr expected;  // null: not in the model
    };
    // A key must match in full and with the same case. "Data" misses data, and "a.csv" is only a
    // name, so it misses "data/a.csv".
    const Row rows[] = {
        {"data", t.data},
        {"top.txt", t.top},
        {"data/raw", t.raw},
        {"data/a.csv", t.a_csv},
        {"data/missing.csv", nullptr},
        {"Data", nullptr},
        {"a.csv", nullptr},
        {"", nullptr},  // the placeholders have no key
    };
    for (const Row& row : rows) {
        const QModelIndex index = model.find_by_key(row.key);
        if (!row.expected) {
            EXPECT_FALSE(index.isValid()) << row.key.toStdString();
            EXPECT_EQ(model.get_node(index), nullptr);
            continue;
        }
        ASSERT_TRUE(index.isValid()) << row.key.toStdString();
        // Look-ups return column 0 of the row.
        EXPECT_EQ(index.column(), 0);
        EXPECT_EQ(model.get_node(index)->ref, row.expected);
        EXPECT_EQ(display(model, index, 0), row.expected->name);
    }

    // Found at depth 2 after a level arrived.
    const auto deep = file("data/raw/deep.csv");
    // refresh_children replaces raw's placeholder with the new file. The key look-up then finds it
    // two levels down, so new levels are added to the key index.
    model.refresh_children(model.find_by_key("data/raw"), {deep});
    const QModelIndex found = model.find_by_key("data/raw/deep.csv");
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(model.get_node(found)->ref, deep);
    EXPECT_EQ(found.parent().parent(), model.find_by_key("data"));
}

TEST(OutlineModel, FindByKeyPrefersFirstInTreeOrder)
{
    // Object stores list a folder's own marker object inside the folder, under the same key.
    const auto marker = file("b/");
    // The folder "b/" holds a file whose key is also "b/". Both match the key, and the folder,
    // which comes first in tree order, must be the one returned.
    const auto folder_b = loaded_folder("b/", {file("b/x.csv"), marker});
    const auto later = file("z");
    KRVDirectoryTreeModel model({file("a"), folder_b, later});

    EXPECT_EQ(model.get_node(model.find_by_key("b/"))->ref, folder_b);

    // After relisting without the marker, the folder is still found and x.csv is the only row, at
    // row 0.
    model.refresh_children(model.find_by_key("b/"), {file("b/x.csv")});
    EXPECT_EQ(model.get_node(model.find_by_key("b/"))->ref, folder_b);
    EXPECT_EQ(model.find_by_key("b/x.csv").row(), 0);
}

TEST(OutlineModel, FindByUuidHitsAndMisses)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    // The placeholder's uuid is read before any refresh, because refresh_children replaces raw's
    // sub_elements and the placeholder with them.
    const QString placeholder_uuid = t.raw->sub_elements.front()->uuid;

    for (const ElementPtr& e : {t.data, t.docs, t.top, t.raw, t.a_csv}) {
        const QModelIndex index = model.find_by_uuid(e->uuid);
        ASSERT_TRUE(index.isValid()) << e->key.toStdString();
        EXPECT_EQ(model.get_node(index)->ref, e);
    }
    // A random uuid, an empty string, and a different element with an existing key all miss. The
    // look-up matches on the element's uuid, not on its key.
    EXPECT_FALSE(model.find_by_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces)).isValid());
    EXPECT_FALSE(model.find_by_uuid(QString()).isValid());
    EXPECT_FALSE(model.find_by_uuid(file("data/a.csv")->uuid).isValid()) << "same key, other element";

    // A replaced child is gone; the new one is found.
    ASSERT_TRUE(model.find_by_uuid(placeholder_uuid).isValid());
    const auto fresh = file("data/raw/r.csv");
    // The folder is located by uuid here, which shows that index also works as the refresh target.
    model.refresh_children(model.find_by_uuid(t.raw->uuid), {fresh});
    EXPECT_FALSE(model.find_by_uuid(placeholder_uuid).isValid());
    EXPECT_TRUE(model.find_by_uuid(fresh->uuid).isValid());
}

TEST(OutlineModel, GetNodeOnlyForOwnValidIndexes)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    KRVDirectoryTreeModel other(t.roots);
    // get_node yields null for the invalid index, for an index made by another model over the same
    // elements, and for row 7 of a three-row level.
    EXPECT_EQ(model.get_node(QModelIndex()), nullptr);
    EXPECT_EQ(model.get_node(other.index(0, 0)), nullptr);
    EXPECT_EQ(model.get_node(model.index(7, 0)), nullptr);
    ASSERT_NE(model.get_node(model.index(2, 1)), nullptr);
    EXPECT_EQ(model.get_node(model.index(2, 1))->ref, t.top);
}

// --- a level arrives ----------------------------------------------------------------------

TEST(OutlineModel, RefreshChildrenReplacesThePlaceholderInOrder)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);
    // Spies on removal, insertion and reset record which notifications the refresh emits.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    const QModelIndex docs = model.find_by_uuid(t.docs->uuid);
    const auto sub = loaded_folder("docs/sub", {file("docs/sub/deep.txt")});
    const ElementList level{file("docs/z.txt"), sub, file("docs/a.txt")};
    // The test marks docs listed itself, so the needs_load check at the end doesn't depend on
    // refresh_children setting the flag.
    t.docs->children_loaded = true;
    model.refresh_children(docs, level);

    // The single placeholder row goes out as rows 0..0 of docs. The three new elements come in as
    // one insertion of rows 0..2. There is no model reset, so views keep their state.
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<QModelIndex>(), docs);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 0);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][0].value<QModelIndex>(), docs);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(reset.count(), 0);

    ASSERT_EQ(model.rowCount(docs), 3);
    // The given order z, sub, a is kept; nothing is sorted.
    EXPECT_EQ(name_at(model, 0, docs), "z.txt");
    EXPECT_EQ(name_at(model, 1, docs), "sub");
    EXPECT_EQ(name_at(model, 2, docs), "a.txt");
    EXPECT_EQ(model.rowCount(model.index(1, 0, docs)), 1) << "nested sub_elements are built too";
    EXPECT_TRUE(model.find_by_key("docs/sub/deep.txt").isValid());
    // The element's own sub_elements become the new list, so the model and the element tree stay
    // in step.
    EXPECT_EQ(t.docs->sub_elements, level);
    EXPECT_FALSE(t.docs->needs_load());

    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

// A level that goes in by parts: each part after the rows before it, found by key at once.
TEST(OutlineModel, AppendChildrenAddsAfterTheRowsThere)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);
    // A key that isn't in the tree gives an invalid index. Per the comment, this first look-up
    // also builds the key index before any append, so the later look-ups test that appends update
    // it.
    ASSERT_TRUE(model.find_by_key("docs/z.txt") == QModelIndex());  // the index is built
    const QModelIndex docs = model.find_by_uuid(t.docs->uuid);
    const ElementList first{file("docs/a.txt"), file("docs/b.txt")};
    const ElementList second{file("docs/c.txt"), nullptr, loaded_folder("docs/d", {file("docs/d/e.txt")})};
    // The first part goes in before the spy exists, so only the appends are counted.
    model.refresh_children(docs, first);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // second holds three entries, one of them null. Only two rows are added, c.txt and d, so the
    // insertion covers rows 2..3 after the two rows already there.
    model.append_children(docs, second);
    // An empty list and an invalid parent must each emit nothing, which keeps the insertion count
    // at one.
    model.append_children(docs, {});
    model.append_children(QModelIndex(), second);  // no item: nothing

    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][0].value<QModelIndex>(), docs);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    ASSERT_EQ(model.rowCount(docs), 4);
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(name_at(model, row, docs), names[row]);
    EXPECT_EQ(model.rowCount(), int(t.roots.size()));
    EXPECT_EQ(model.find_by_key("docs/c.txt"), model.index(2, 0, docs));
    EXPECT_TRUE(model.find_by_key("docs/d/e.txt").isValid());
    // The element's sub_elements keep the null entry even though it got no row, so row numbers and
    // list positions differ once a null is present.
    EXPECT_EQ(t.docs->sub_elements, (ElementList{first[0], first[1], second[0], second[1], second[2]}));
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, RefreshChildrenWithEmptyLevelLeavesFolderEmpty)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    const QModelIndex docs = model.find_by_key("docs");
    t.docs->children_loaded = true;
    // After an empty listing the folder is loaded and has no rows, so hasChildren turns false, and
    // nothing is inserted.
    model.refresh_children(docs, {});

    EXPECT_EQ(model.rowCount(docs), 0);
    EXPECT_FALSE(model.hasChildren(docs));
    EXPECT_TRUE(t.docs->sub_elements.empty());
    EXPECT_EQ(inserted.count(), 0);

    // A later listing (e.g. after a new folder) fills it again.
    model.refresh_children(docs, {unloaded_folder("docs/New_Folder")});
    EXPECT_EQ(model.rowCount(docs), 1);
    EXPECT_TRUE(model.find_by_key("docs/New_Folder").isValid());
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, RefreshChildrenRelistsLoadedFolderAndDropsOldKeys)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);

    // Passing the folder's own list must not lose it.
    const QModelIndex data = model.find_by_key("data");
    // Passing the folder's own sub_elements must leave both rows and the element's list intact.
    model.refresh_children(data, t.data->sub_elements);
    EXPECT_EQ(model.rowCount(data), 2);
    EXPECT_EQ(t.data->sub_elements, (ElementList{t.raw, t.a_csv}));

    model.refresh_children(model.find_by_key("data/raw"), {file("data/raw/r1")});
    // Replacing data's level drops raw, raw's child r1 and a.csv from the key index, so no stale
    // key still resolves to a removed node.
    model.refresh_children(data, {file("data/b.csv")});
    EXPECT_FALSE(model.find_by_key("data/raw").isValid());
    EXPECT_FALSE(model.find_by_key("data/raw/r1").isValid()) << "grandchildren go with their parent";
    EXPECT_FALSE(model.find_by_key("data/a.csv").isValid());
    EXPECT_TRUE(model.find_by_key("data/b.csv").isValid());
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, RefreshChildrenIgnoresIndexesNotOfThisModel)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    KRVDirectoryTreeModel other({unloaded_folder("docs")});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // An invalid parent and an index owned by another model are both ignored: no signals, the same
    // roots, and "x" is never added.
    model.refresh_children(QModelIndex(), {file("x")});
    model.refresh_children(other.index(0, 0), {file("x")});

    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(*model.root_elements, t.roots);
    EXPECT_FALSE(model.find_by_key("x").isValid());
}

// --- in a view ----------------------------------------------------------------------------

TEST(OutlineModel, UnlistedFolderOpensAndKeepsOpenWhenItsLevelArrives)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    QTreeView view;
    view.setModel(&model);
    view.show();
    // The spy records the view's expanded signal for docs.
    QSignalSpy expanded(&view, &QTreeView::expanded);

    const QModelIndex docs = model.find_by_key("docs");
    // docs is unlisted but has its placeholder row, so the view can expand it.
    view.expand(docs);
    ASSERT_EQ(expanded.count(), 1);
    EXPECT_EQ(expanded[0][0].value<QModelIndex>(), docs);
    EXPECT_TRUE(view.isExpanded(docs));

    t.docs->children_loaded = true;
    // The placeholder is swapped for two rows through remove and insert, not a reset, so the view
    // keeps docs open and lays out the new row b.txt.
    model.refresh_children(docs, {file("docs/a.txt"), file("docs/b.txt")});
    EXPECT_TRUE(view.isExpanded(docs));
    const QModelIndex b = model.find_by_key("docs/b.txt");
    EXPECT_TRUE(view.visualRect(b).isValid()) << "the new children are shown under the open folder";
}

TEST(OutlineModel, ResetDataShowsNewRowCountAndKeepsExpansionAndSelection)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    CheckedModel checked(&model);
    QTreeView view;
    view.setModel(&model);
    view.show();

    const QModelIndex data = model.find_by_key("data");
    const QModelIndex raw = model.find_by_key("data/raw");
    view.expand(data);
    view.expand(raw);
    t.raw->children_loaded = true;
    // raw is listed with one file of size 10, so the tree now has values two levels down.
    model.refresh_children(raw, {file("data/raw/r.csv", qint64(10))});
    const QModelIndex a_csv = model.find_by_key("data/a.csv");
    view.setCurrentIndex(a_csv);
    ASSERT_TRUE(view.selectionModel()->isSelected(a_csv));

    QSignalSpy about_to_reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    const QModelIndex r_csv = model.find_by_key("data/raw/r.csv");
    const QModelIndex a_size = a_csv.siblingAtColumn(KRVDirectoryTreeModel::COLUMN_INDEX_SIZE);
    const QModelIndex r_size = r_csv.siblingAtColumn(KRVDirectoryTreeModel::COLUMN_INDEX_SIZE);
    // The row counts are written straight onto the elements, so the model learns of them only
    // through reset_data.
    model.get_node(a_csv)->ref->total_rows = 5000;
    model.get_node(r_csv)->ref->total_rows = 0;
    model.reset_data();

    // With both size and total_rows set, the size column shows "size (N rows)". A count of 0 still
    // shows as "(0 rows)", so zero is a value and not a missing one.
    EXPECT_EQ(model.data(a_size).toString(), "1234 (5000 rows)");
    EXPECT_EQ(model.data(r_size).toString(), "10 (0 rows)");
    // covered returns true when some dataChanged range has the same parent as the index and spans
    // its row and column.
    const auto covered = [&](const QModelIndex& index) {
        for (const auto& args : changed) {
            const auto top_left = args[0].value<QModelIndex>();
            const auto bottom_right = args[1].value<QModelIndex>();
            if (top_left.parent() == index.parent() && top_left.row() <= index.row()
                && index.row() <= bottom_right.row() && top_left.column() <= index.column()
                && index.column() <= bottom_right.column())
                return true;
        }
        return false;
    };
    EXPECT_TRUE(covered(a_size));
    EXPECT_TRUE(covered(r_size)) << "changes two levels down are announced too";
    // find_by_key gives column 0, so the name column of a top-level row must also fall inside an
    // announced range.
    EXPECT_TRUE(covered(model.find_by_key("top.txt")));
    // reset_data reports through dataChanged only. No model reset and no layout change happen,
    // which is why expansion, the current index and the selection survive.
    EXPECT_EQ(about_to_reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);

    EXPECT_TRUE(view.isExpanded(data));
    EXPECT_TRUE(view.isExpanded(raw));
    EXPECT_EQ(view.currentIndex(), a_csv);
    EXPECT_TRUE(view.selectionModel()->isSelected(a_csv));
    EXPECT_TRUE(checked.complaints().isEmpty()) << checked.complaints().join('\n').toStdString();
}

TEST(OutlineModel, RowCountShownWithoutSize)
{
    SampleTree t;
    KRVDirectoryTreeModel model(t.roots);
    const QModelIndex docs = model.find_by_key("docs");
    t.docs->total_rows = 42;
    // docs has no size, so only the row count shows, as "42 rows".
    EXPECT_EQ(display(model, docs, KRVDirectoryTreeModel::COLUMN_INDEX_SIZE), "42 rows");
}

// --- size ---------------------------------------------------------------------------------

TEST(OutlineModel, LargeLevelsBuildAndRefreshQuickly)
{
    // Every tenth entry, such as dir0 or dir10, is an unloaded folder; the rest are files with
    // their position as size.
    constexpr int COUNT = 100000;
    ElementList level;
    level.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i)
        level.push_back(i % 10 == 0 ? unloaded_folder(QStringLiteral("dir%1").arg(i))
                                    : file(QStringLiteral("file%1.csv").arg(i), qint64(i)));

    QElapsedTimer timer;
    timer.start();
    // The build time includes the first key look-up, which per the comment builds the key index.
    KRVDirectoryTreeModel model(level);
    ASSERT_TRUE(model.find_by_key(level.front()->key).isValid());  // the first look-up indexes the tree
    const qint64 build_ms = timer.elapsed();
    // RecordProperty stores the timing in the test report; the assertion sets a 1000 ms bound.
    RecordProperty("build_ms", int(build_ms));
    EXPECT_LT(build_ms, 1000) << "building took " << build_ms << " ms";
    ASSERT_EQ(model.rowCount(), COUNT);

    timer.restart();
    // The last 100 rows are checked by uuid and by key for the right row, and they must have no
    // parent. Rows at the end of a large level must not cost much more than rows at the start.
    for (int i = COUNT - 100; i < COUNT; ++i) {
        const QModelIndex index = model.find_by_uuid(level[size_t(i)]->uuid);
        ASSERT_EQ(index.row(), i);
        ASSERT_EQ(model.find_by_key(level[size_t(i)]->key), index);
        ASSERT_EQ(model.parent(index), QModelIndex());
    }
    EXPECT_LT(timer.elapsed(), 200);

    ElementList children;
    children.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i)
        children.push_back(file(QStringLiteral("dir0/f%1").arg(i)));
    QTreeView view;
    view.setModel(&model);
    // Row 0 is dir0, an unloaded folder. Expanding it in a view makes the refresh below also pay
    // for the view's updates.
    view.expand(model.index(0, 0));
    timer.restart();
    model.refresh_children(model.index(0, 0), children);
    model.reset_data();
    const qint64 refresh_ms = timer.elapsed();
    RecordProperty("refresh_ms", int(refresh_ms));
    EXPECT_LT(refresh_ms, 2000) << "a level of " << COUNT << " children took " << refresh_ms << " ms";
    EXPECT_EQ(model.rowCount(model.index(0, 0)), COUNT);
    // The last of the 100000 children, f99999, sits at row 99999.
    EXPECT_EQ(model.find_by_key("dir0/f99999").row(), COUNT - 1);
}
