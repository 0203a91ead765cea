// The local explorer's own rules: which keys a click previews and a double-click loads, the
// preview figures, the configuration it hands out, and folder creation.

#include "local_explorer_fixture.h"

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <functional>

using korvanecore::FilePathUtil;
using korvanecore::LocalFileConnConf;
using korvanecore::LogLevel;

// A bare explorer knows its kind and class name but builds no navigate box or tree until it is
// shown.
TEST(LocalFileExplorerBasics, KindAndClassName)
{
    TestAppState app;
    FilesTabStandIn tab(&app.state);
    LocalFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                               std::make_shared<ExploreTask>(ExploreMode::LOAD));
    EXPECT_EQ(explorer.conn_type, korvanecore::KRVConn::LOCAL_FILE);
    EXPECT_EQ(explorer.class_name(), "LocalFileExplorer");
    EXPECT_FALSE(explorer.navigate_widget_box);
    EXPECT_FALSE(explorer.navigate_tree_view);
}

// Click: select, announce, empty the table, preview when the suffix says so (never a folder).
// Double-click: select, quick load when the suffix says so; it announces nothing.
TEST_F(LocalExplorerTest, SuffixRulesForClickAndDoubleClick)
{
    // Each case names a file or folder, whether a click should try a preview, and whether a
    // double-click should quick load.
    struct Case {
        QString name;
        bool is_folder;
        bool previews;
        bool quick_loads;
    };
    // Suffixes match case-sensitively: a.CSV neither previews nor quick loads, a.ws quick loads
    // without a preview, and a folder named like a data file does neither.
    const std::vector<Case> cases = {
        {"a.csv", false, true, true},          {"a.krv", false, true, true},
        {"a.ws", false, false, true},          {"a.pickle", false, true, true},
        {"a.pickle.zip", false, true, true},   {"a.CSV", false, false, false},
        {"a.parquet", false, false, false},    {"a.zip", false, false, false},
        {"noext", false, false, false},        {"folder.csv", true, false, false},
        {"folder.ws", true, false, false},
    };
    for (const auto& c : cases) {
        if (c.is_folder)
            make_dir(c.name);
        else
            write(c.name);
    }
    // reload() lists the home again so that the new entries have rows to click.
    explorer.reload();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString key = path(c.name);
        // Other rows are put up first, so the case can tell whether the click replaced them or
        // emptied the table.
        tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
        tab.announced.clear();
        tab.quick_loads = 0;
        log.clear();

        click(c.name);
        ASSERT_TRUE(explorer.selected_tree_element);
        EXPECT_EQ(explorer.selected_tree_element->key, key);
        ASSERT_EQ(tab.announced.size(), 1u);
        EXPECT_EQ(tab.announced[0], key);
        // .pickle files cannot be read here: the attempt ends in the debug line and a box.
        const bool shown = tab.shown_df() != nullptr;
        const bool failed = log.contains(LogLevel::DEBUG, "Could not preview " + key);
        EXPECT_EQ(shown || failed, c.previews);
        EXPECT_EQ(prompts->of_kind("error").size(), failed ? 1u : 0u);
        prompts->boxes.clear();
        if (shown) {
            EXPECT_EQ(tab.shown_df()->row_count(), 2);
        } else {
            // No rows of the file before stay under this key, not even greyed.
            EXPECT_EQ(tab.view_rows(), 0);
        }
        EXPECT_EQ(tab.quick_loads, 0);

        // The selection is cleared so that the double-click is seen to set it on its own, not left
        // over from the click.
        explorer.selected_tree_element.reset();
        double_click(c.name);
        ASSERT_TRUE(explorer.selected_tree_element);
        EXPECT_EQ(explorer.selected_tree_element->key, key);
        EXPECT_EQ(tab.quick_loads, c.quick_loads ? 1 : 0);
        // Still one announcement, so the double-click added none.
        EXPECT_EQ(tab.announced.size(), 1u);
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST(LocalFileExplorerFigures, BytesPerRowAreTruncatedAndZeroRowsGiveZero)
{
    // Each case gives file size, estimated rows and sample rows, with the bytes per row and sample
    // size expected, or none when any input is negative.
    struct Case {
        qint64 file_size, estimated_rows, sample_rows;
        std::optional<std::pair<qint64, qint64>> expected;  // size_per_row, sample_size
    };
    const std::vector<Case> cases = {
        {100, 3, 2, std::pair<qint64, qint64>{33, 66}},
        {10, 4, 4, std::pair<qint64, qint64>{2, 8}},  // 2.5 is cut to 2
        {10, 4, 0, std::pair<qint64, qint64>{2, 0}},
        {3'000'000'000'000LL, 7, 1000, std::pair<qint64, qint64>{428'571'428'571LL, 428'571'428'571'000LL}},
        {100, 0, 0, std::pair<qint64, qint64>{0, 0}},  // a header alone
        {100, -1, 1, std::nullopt},
        {-1, 3, 1, std::nullopt},
        {100, 3, -1, std::nullopt},
    };
    // For example, 100 bytes over 3 rows is 33 bytes a row, and 2 sampled rows make 66. Likewise
    // 3,000,000,000,000 over 7 is 428,571,428,571, and times 1000 it still fits in a qint64.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file_size << "/" << c.estimated_rows);
        // preview_figures is static, so it is called without an explorer.
        const auto figures = LocalFileExplorer::preview_figures(c.file_size, c.estimated_rows, c.sample_rows);
        ASSERT_EQ(figures.has_value(), c.expected.has_value());
        if (figures) {
            EXPECT_EQ(figures->size_per_row, c.expected->first);
            EXPECT_EQ(figures->sample_size, c.expected->second);
        }
    }
}

// Which read figure goes to which keyword of the preview panel's display.
TEST(LocalFileExplorerFigures, DisplayArgumentsFromTheReadFigures)
{
    // Builds a one-column frame with n data rows under the header a.
    auto rows = [](int n) {
        QByteArray csv = "a\n";
        for (int i = 0; i < n; ++i)
            csv += QByteArray::number(i) + "\n";
        return DataFrame::from_csv(QString::fromUtf8(csv));
    };
    struct Case {
        std::shared_ptr<DataFrame> df;
        qint64 file_size, estimated_rows;
        std::optional<PreviewDisplayArgs> expected;  // df is the read one
    };
    // The sample size is the truncated bytes per row times the frame's own row count, not the
    // estimate: rows(2) with 100 bytes over 3 rows gives 33 times 2, which is 66, and rows(0)
    // gives 0. A negative estimate or a missing frame gives no arguments.
    const std::vector<Case> cases = {
        {rows(2), 100, 3, PreviewDisplayArgs{.total_size = 100, .sample_size = 66, .estimated_total_rows = 3, .size_per_row = 33.0}},
        {rows(4), 10, 4, PreviewDisplayArgs{.total_size = 10, .sample_size = 8, .estimated_total_rows = 4, .size_per_row = 2.0}},
        {rows(0), 10, 4, PreviewDisplayArgs{.total_size = 10, .sample_size = 0, .estimated_total_rows = 4, .size_per_row = 2.0}},
        {rows(0), 4, 0, PreviewDisplayArgs{.total_size = 4, .sample_size = 0, .estimated_total_rows = 0, .size_per_row = 0.0}},
        {rows(2), 100, -1, std::nullopt},
        {nullptr, 100, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file_size << "/" << c.estimated_rows << (c.df ? "" : " no rows"));
        const korvanecore::FileReadStats stats{.preview_df = c.df, .file_size = c.file_size, .estimated_rows = c.estimated_rows};
        const auto args = LocalFileExplorer::preview_display_args(stats);
        ASSERT_EQ(args.has_value(), c.expected.has_value());
        if (!args)
            continue;
        // The frame is handed on as the same pointer.
        EXPECT_EQ(args->df, c.df);
        EXPECT_EQ(args->total_size, c.expected->total_size);
        EXPECT_EQ(args->sample_size, c.expected->sample_size);
        EXPECT_EQ(args->estimated_total_rows, c.expected->estimated_total_rows);
        EXPECT_EQ(args->size_per_row, c.expected->size_per_row);
    }
}

TEST_F(LocalExplorerTest, PreviewShowsTheRowsAndWritesTheEstimateIntoTheTree)
{
    // 5000 rows of one width let an estimate made from file size over bytes per row land within 5
    // of 5000.
    QByteArray big = "id,name\n";
    for (int i = 0; i < 5000; ++i)
        big += QString("%1,\"name %1\"\n").arg(i, 5, 10, QChar('0')).toUtf8();  // rows of one width
    write("small.csv", "a,b\n1,2\n3,4\n5,6\n");
    write("big.csv", big);
    explorer.reload();

    // A file shorter than the preview limit gives the exact count, 3, in both the panel and the
    // tree.
    click("small.csv");
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->row_count(), 3);
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 3);
    EXPECT_EQ(element_of("small.csv")->total_rows, 3);
    // The tab's ready hook is called once for a successful preview.
    EXPECT_EQ(tab.preview_ready_calls, 1);

    click("big.csv");
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->row_count(), korvanecore::LocalFile::PREVIEW_ROWS);
    const auto estimate = element_of("big.csv")->total_rows;
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(static_cast<double>(*estimate), 5000.0, 5.0);
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), estimate);
    // The small file's count in the tree is left as its own preview wrote it.
    EXPECT_EQ(element_of("small.csv")->total_rows, 3);
    EXPECT_TRUE(prompts->boxes.empty());
}

// A header alone is a table of 0 rows, as the node shows it.
TEST_F(LocalExplorerTest, AHeaderAloneShowsItsColumnsWithZeroRows)
{
    write("header_only.csv", "a,b\n");
    explorer.reload();
    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
    click("header_only.csv");
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->column_names(), QStringList({"a", "b"}));
    EXPECT_EQ(tab.shown_df()->row_count(), 0);
    // The table view's model holds the header's two columns and no rows, so the old frame is gone.
    const QAbstractItemModel* view_model = tab.preview_manager->widget->ui.table_view->model();
    EXPECT_EQ(view_model->columnCount(), 2);
    EXPECT_EQ(view_model->rowCount(), 0);
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 0);
    EXPECT_EQ(element_of("header_only.csv")->total_rows, 0);
    EXPECT_TRUE(prompts->boxes.empty());
}

// As a failed node preview: logged, shown in an error box, and the rows of the file before are
// gone from the view, so that none stands under this file's path.
TEST_F(LocalExplorerTest, AFailedPreviewIsShownInABoxAndEmptiesTheTable)
{
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    struct Case {
        QString name;
        QByteArray content;
        QString reason;  // in the box
    };
    // Each case pairs a file's content with the phrase the box must hold about why it could not be
    // read.
    const Case cases[] = {
        {"ragged.csv", "a,b\n1,2,3,4\n", "line 2 has 4 fields, but the header has 2 columns"},
        {"unclosed.csv", "a,b\n1,\"open\n", "never closed"},
        {"text_after_quote.csv", "a,b\n1,\"x\"y\n", "line 2 (byte offset 9): text after the closing quote"},
        {"binary.csv", binary + binary, "line 3 has 2 fields, but the header has 1 columns"},
        {"empty.csv", "", "the file is empty"},
        {"model.pickle", "\x80\x04", "pickle files are unsupported"},
        // Written out in the box and the log, never acted on by a terminal; a line feed of the
        // name splits no line of the box's reason.
        {"red\x1b[31m.csv", "", "the file is empty"},
        {"line\nfeed.csv", "", "the file is empty"},
    };
    for (const Case& c : cases)
        write(c.name, c.content);
    explorer.reload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        prompts->boxes.clear();
        // Two rows are put up before each click, so that emptying the table can be seen.
        tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n2\n"));
        const int ready_before = tab.preview_ready_calls;
        log.clear();

        click(c.name);
        EXPECT_FALSE(tab.shown_df());
        const QAbstractItemModel* view_model = tab.preview_manager->widget->ui.table_view->model();
        EXPECT_EQ(view_model->rowCount(), 0);
        EXPECT_EQ(view_model->columnCount(), 0);
        // A failed preview never calls the tab's ready hook.
        EXPECT_EQ(tab.preview_ready_calls, ready_before);
        // Paths are compared in printable form, so names holding an escape or a line feed match
        // how the log and the box write them.
        const QString shown_path = FilePathUtil::printable(path(c.name));
        EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Could not preview " + shown_path));
        for (const QString& line : log.texts(LogLevel::DEBUG))
            EXPECT_FALSE(line.contains(QChar(0x1b))) << "the reason in the debug line is written out too";
        // A failed file gets no row estimate in the tree.
        EXPECT_FALSE(element_of(c.name)->total_rows);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        const auto box = prompts->boxes[0];
        EXPECT_EQ(box.kind, "error");
        EXPECT_TRUE(box.msg.startsWith("Preview Error:\nCannot preview " + shown_path)) << box.msg.toStdString();
        // The reason is taken after the heading line, so the heading's own line feed is not
        // counted as a control character.
        const QString reason = box.msg.mid(QStringLiteral("Preview Error:\n").size());
        for (const QChar control : {QChar(0x1b), QChar('\n')})
            EXPECT_FALSE(reason.contains(control)) << box.msg.toStdString();
        EXPECT_TRUE(box.msg.contains(c.reason)) << box.msg.toStdString();
        EXPECT_TRUE(box.msg.endsWith(".")) << box.msg.toStdString();
    }
}

TEST_F(LocalExplorerTest, ConfigurationCarriesTheSelectedKeyFieldAsItIs)
{
    // With nothing selected a configuration still comes back, with an empty file path and no
    // error.
    auto [empty_conf, empty_err] = explorer.get_conn_conf();
    auto local = std::dynamic_pointer_cast<LocalFileConnConf>(empty_conf);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->file_path, QString(""));
    EXPECT_FALSE(empty_err);

    // The key field is taken as typed, so a path that is not in the tree is passed on unchanged.
    tab.selected_key = "/typed/by/hand.csv";
    auto [conf, err] = explorer.get_conn_conf();
    // Each call builds a new configuration object rather than returning the earlier one.
    EXPECT_NE(conf, empty_conf);
    EXPECT_EQ(std::dynamic_pointer_cast<LocalFileConnConf>(conf)->file_path, QString("/typed/by/hand.csv"));
    EXPECT_FALSE(err);
    EXPECT_FALSE(conf->sampling_method);
}

TEST_F(LocalExplorerTest, NewFolderInTheSelectedFolderIsListedAtOnce)
{
    write("data/x.csv");
    explorer.reload();
    click("data");
    // The scripted dialog answers "fresh" and confirms.
    dialogs->text_answers.push_back({"fresh", true});
    explorer.on_new_folder();

    EXPECT_TRUE(QFileInfo(path("data/fresh")).isDir());
    EXPECT_TRUE(index_of("data/fresh").isValid());
    EXPECT_TRUE(index_of("data/x.csv").isValid());
    // The folder's children are loaded rather than left for a lazy load, so the new folder and the
    // old file are rows at once.
    EXPECT_FALSE(element_of("data")->needs_load());
    // The dialog's label names the selected folder with a trailing slash.
    EXPECT_EQ(dialogs->calls.at(0).label, "Create New Folder under : \n " + path("data") + "/");
    EXPECT_TRUE(prompts->boxes.empty());
}

// A New Folder that fails lists nothing again: the rows stay the same rows, open folders open.
TEST_F(LocalExplorerTest, ANewFolderThatFailsLeavesTheTreeAsItWas)
{
    write("data/sub/x.csv");
    // Each case picks where New Folder acts and a name already taken there.
    const struct {
        const char* where;
        const char* selected;  // none: the root
        QString taken;
    } cases[] = {
        {"in the selected folder", "data", "sub"},
        {"at the root", nullptr, "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        explorer.reload();
        explorer.navigate_tree_view->expand(index_of("data"));
        explorer.navigate_tree_view->expand(index_of("data/sub"));
        ASSERT_TRUE(index_of("data/sub/x.csv").isValid());
        const KRVDirectoryTreeElementPtr data = element_of("data");
        const KRVDirectoryTreeElementPtr sub = element_of("data/sub");
        if (c.selected)
            click(c.selected);
        else
            explorer.selected_tree_element = nullptr;
        // The count of listings is kept so an unchanged count afterwards shows that nothing was
        // listed again.
        const std::size_t listings = explorer.listings.size();
        prompts->boxes.clear();
        dialogs->text_answers.push_back({c.taken, true});
        explorer.on_new_folder();

        ASSERT_EQ(prompts->of_kind("error").size(), 1u);
        EXPECT_EQ(explorer.listings.size(), listings);
        // The same element pointers mean the rows were not rebuilt.
        EXPECT_EQ(element_of("data"), data);
        EXPECT_EQ(element_of("data/sub"), sub);
        EXPECT_TRUE(explorer.navigate_tree_view->isExpanded(index_of("data")));
        EXPECT_TRUE(explorer.navigate_tree_view->isExpanded(index_of("data/sub")));
    }
}

// New Folder on a name that is taken says so in the box itself, naming the path.
TEST_F(LocalExplorerTest, AFolderThatCannotBeCreatedIsReportedWithItsPathAndWhy)
{
    // Each case puts a file or a folder at "blocker" before New Folder asks for that name.
    struct Case {
        const char* name;
        std::function<void()> taken;
        QString box;
    };
    const Case cases[] = {
        {"a file of that name", [&] { write("blocker"); },
         "Cannot create the folder " + path("blocker") + ": a file of that name exists."},
        {"a folder of that name", [&] { write("blocker/inside.csv"); }, "The folder " + path("blocker") + " already exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both removals clear whatever the previous case left, be it a folder or a file.
        QDir(path("blocker")).removeRecursively();
        QFile::remove(path("blocker"));
        c.taken();
        explorer.reload();
        prompts->boxes.clear();
        dialogs->text_answers.push_back({"blocker", true});
        explorer.on_new_folder();

        ASSERT_EQ(prompts->of_kind("error").size(), 1u);
        EXPECT_EQ(prompts->of_kind("error")[0].msg, c.box);
        // The failure is also logged at error level, naming the path.
        EXPECT_TRUE(log.contains(LogLevel::ERROR, "Could not create the folder " + path("blocker")));
        EXPECT_TRUE(index_of("blocker").isValid());  // the tree is still there
    }
}
