// The Navigate panel as the local explorer drives it: building, showing, opening folders,
// replacing the root, failures of a listing, and the walk to the default sample folder.

#include "local_explorer_fixture.h"

#include "fold_box/collapsible_box.h"
#include "tests/support/other_explorer.h"
#include "tests/support/wait_for.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

using korvanecore::LogLevel;

namespace {

// True only when the box exists, is not hidden and its toggle button is checked, so a box that is
// built but collapsed counts as not shown; the null check comes first, so a panel never built
// gives false without touching the toggle button.
bool panel_shown(const LocalFileExplorer& explorer)
{
    return explorer.navigate_widget_box && !explorer.navigate_widget_box->isHidden() &&
           explorer.navigate_widget_box->toggle_button->isChecked();
}

}  // namespace

TEST_F(LocalExplorerTest, PanelIsBuiltOnceAtTheTopCollapsedAndHidden)
{
    write("a.csv");
    explorer.create_widgets_and_event_handlers();
    // The second call must leave everything as the first one built it: a rebuild would leave two
    // boxes and two tree views under the widget, and two sets of connections would make one click
    // announce twice.
    explorer.create_widgets_and_event_handlers();

    // findChildren searches the whole subtree of the tab widget, so a second box anywhere beneath
    // it would make the count 2.
    EXPECT_EQ(tab.widget.findChildren<CollapsibleBox*>().size(), 1);
    EXPECT_EQ(tab.widget.findChildren<QTreeView*>("navigate_tree_view").size(), 1);
    ASSERT_TRUE(explorer.navigate_widget_box);
    EXPECT_EQ(tab.layout->itemAt(0)->widget(), explorer.navigate_widget_box.data());
    EXPECT_EQ(explorer.navigate_widget_box->toggle_button->text(), "Navigate");
    EXPECT_TRUE(explorer.navigate_widget_box->isHidden());
    EXPECT_FALSE(explorer.navigate_widget_box->toggle_button->isChecked());
    EXPECT_EQ(tab.layout->itemAt(0)->alignment(), Qt::AlignTop);
    EXPECT_EQ(explorer.navigate_tree_view->minimumHeight(), 150);
    EXPECT_EQ(explorer.navigate_tree_view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(explorer.navigate_tree_view->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(explorer.navigate_tree_view->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    ASSERT_TRUE(explorer.navigate_v_layout);
    EXPECT_EQ(explorer.navigate_v_layout->objectName(), "navigate_v_layout");
    // QMargins takes left, top, right, bottom, so the layout is inset 15 on the left, 5 on top, 10
    // on the right and 0 at the bottom.
    EXPECT_EQ(explorer.navigate_v_layout->contentsMargins(), QMargins(15, 5, 10, 0));
    EXPECT_EQ(explorer.navigate_tree_view->parentWidget(), explorer.navigate_widget_box->content_area);

    // One set of connections: a click announces once.
    explorer.reload();
    click("a.csv");
    // A duplicated connection would push the count to 2.
    EXPECT_EQ(tab.announced.size(), 1u);
}

TEST_F(LocalExplorerTest, DisplayNeverListsAndShowsThePanelOnlyWithAModel)
{
    write("a.csv");
    make_dir("sub");
    // Display builds the box, but with no model the panel stays hidden and nothing is listed.
    explorer.display();
    ASSERT_TRUE(explorer.navigate_widget_box);
    EXPECT_FALSE(panel_shown(explorer));
    // listings records each listing the explorer asks for, so an empty list shows that display
    // asked for none.
    EXPECT_TRUE(explorer.listings.empty());
    EXPECT_TRUE(tab.status_texts.isEmpty());  // the local panel gives no hint

    explorer.reload();
    EXPECT_TRUE(panel_shown(explorer));
    ASSERT_TRUE(model());
    // Two rows, "sub" and "a.csv".
    EXPECT_EQ(model()->rowCount(), 2);
    // Although "a.csv" sorts before "sub" by name, the folder takes row 0.
    EXPECT_EQ(model()->get_node(model()->index(0, 0))->ref->key, path("sub"));  // folders first

    explorer.hide();
    EXPECT_FALSE(panel_shown(explorer));
    explorer.display();
    EXPECT_TRUE(panel_shown(explorer));
    // The only entry comes from reload: showing the panel again reuses the model without a second
    // listing.
    EXPECT_EQ(explorer.listings.size(), 1u);
}

TEST_F(LocalExplorerTest, OpeningAnUnlistedFolderListsItOnce)
{
    write("data/x.csv");
    make_dir("empty");
    explorer.reload();
    const auto folder = element_of("data");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->needs_load());
    // An unlisted folder holds one placeholder row so the view offers to expand it. After the
    // listing the count is again 1, but that row is now x.csv.
    EXPECT_EQ(model()->rowCount(index_of("data")), 1);  // the placeholder

    explorer.navigate_tree_view->expand(index_of("data"));
    // Each entry pairs the listed path with the uuid of the tree element that asked; entry 0 is
    // the root listing made by reload.
    ASSERT_EQ(explorer.listings.size(), 2u);
    EXPECT_EQ(explorer.listings[1].first, path("data"));
    EXPECT_EQ(explorer.listings[1].second, folder->uuid);
    EXPECT_FALSE(folder->needs_load());
    EXPECT_EQ(model()->rowCount(index_of("data")), 1);
    EXPECT_TRUE(index_of("data/x.csv").isValid());

    explorer.navigate_tree_view->collapse(index_of("data"));
    explorer.navigate_tree_view->expand(index_of("data"));
    // Once needs_load is false, expanding again does not list again.
    EXPECT_EQ(explorer.listings.size(), 2u);

    // An empty folder ends up loaded without children.
    explorer.navigate_tree_view->expand(index_of("empty"));
    // The placeholder is removed and nothing replaces it.
    EXPECT_EQ(model()->rowCount(index_of("empty")), 0);
    EXPECT_FALSE(element_of("empty")->needs_load());
}

TEST_F(LocalExplorerTest, ReloadReplacesTheTreeAndReleasesTheOldModel)
{
    write("data/x.csv");
    explorer.reload();
    explorer.navigate_tree_view->expand(index_of("data"));
    // QPointer turns null when the object it watches is destroyed, which is what the later checks
    // rely on.
    QPointer<QAbstractItemModel> old_model = model();
    QPointer<QItemSelectionModel> old_selection = explorer.navigate_tree_view->selectionModel();

    explorer.reload();
    EXPECT_NE(model(), old_model.data());
    EXPECT_TRUE(element_of("data")->needs_load());
    EXPECT_FALSE(index_of("data/x.csv").isValid());

    // The old model and its selection model are deleted only once deferred-delete events are
    // delivered; without this flush the QPointers would still point at live objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_model.isNull());
    EXPECT_TRUE(old_selection.isNull());
    EXPECT_TRUE(model());
}

TEST_F(LocalExplorerTest, AnEmptyUuidIsARootLevelAndAnEmptyRootCanBeShown)
{
    write("data/x.csv");
    explorer.reload();
    explorer.navigate_tree_view->expand(index_of("data"));
    explorer.hide();

    // An empty uuid means the level is the root, so the tree is replaced by an empty one and the
    // expanded "data" folder disappears.
    explorer.on_tree_view_elements_ready({}, QString(""));
    ASSERT_TRUE(model());
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_FALSE(index_of("data").isValid());
    // The panel shows once a model exists, even a model with zero rows.
    explorer.display();
    EXPECT_TRUE(panel_shown(explorer));
}

TEST_F(LocalExplorerTest, HideOnAnExplorerNeverShownHidesOnlyThePreview)
{
    // display_simple shows the preview box, so hide has something visible to hide.
    tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
    ASSERT_FALSE(tab.preview_manager->widget_box->isHidden());
    explorer.hide();
    EXPECT_TRUE(tab.preview_manager->widget_box->isHidden());
    // Hide builds no panel on an explorer that never had one.
    EXPECT_FALSE(explorer.navigate_widget_box);
}

TEST_F(LocalExplorerTest, AFolderThatCannotBeListedKeepsItsPlaceholderForARetry)
{
    make_dir("gone");
    explorer.reload();
    // The folder is removed after the tree has listed it, so the tree still holds it with its
    // placeholder.
    ASSERT_TRUE(QDir(path("gone")).removeRecursively());

    explorer.navigate_tree_view->expand(index_of("gone"));
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Could not list " + path("gone"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Could not list " + path("gone")));
    // needs_load stays true and the placeholder stays, so expanding the folder again lists it
    // again.
    EXPECT_TRUE(element_of("gone")->needs_load());
    EXPECT_EQ(model()->rowCount(index_of("gone")), 1);

    write("gone/back.csv");
    explorer.navigate_tree_view->collapse(index_of("gone"));
    explorer.navigate_tree_view->expand(index_of("gone"));
    EXPECT_TRUE(index_of("gone/back.csv").isValid());
    EXPECT_FALSE(element_of("gone")->needs_load());
    // The retry that succeeds adds no box; the one box is still the earlier error.
    EXPECT_EQ(prompts->boxes.size(), 1u);
}

TEST_F(LocalExplorerTest, AFailedRootListingShowsTheFolderAndLeavesTheTree)
{
    // Home points at a folder that does not exist, so listing the root fails.
    ScopedHome missing(path("no-such-home"));
    explorer.display_default_data();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Could not list " + path("no-such-home"));
    // The failed root listing leaves no model behind.
    EXPECT_FALSE(model());
}

// The walk to <home>/korvane/samples/data, with the levels that exist.
TEST_F(LocalExplorerTest, DefaultSampleFolderWalkOpensTheLevelsThatExist)
{
    struct Case {
        const char* name;
        // Paths relative to the case's home; each file is written with its parent folders.
        QStringList files;      // under home
        QStringList open;       // folders expanded afterwards
        QStringList closed;     // folders present but not expanded
    };
    const std::vector<Case> cases = {
        {"all three", {"korvane/samples/data/s.csv", "other/o.csv"}, {"korvane", "korvane/samples", "korvane/samples/data"}, {"other"}},
        {"no samples", {"korvane/notes/n.csv"}, {"korvane"}, {"korvane/notes"}},
        {"no korvane", {"other/o.csv"}, {}, {"other"}},
    };
    tab.widget.show();  // a laid-out view expands differently from a hidden one
    app->active_conn_explorer = nullptr;  // no kind put on show yet: each walker's panel shows
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir case_home;
        ScopedHome scoped(case_home.path());
        for (const auto& f : c.files) {
            // mkpath makes every missing parent folder of the file.
            QDir().mkpath(QFileInfo(case_home.filePath(f)).absolutePath());
            QFile file(case_home.filePath(f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("a\n1\n");
        }
        // A fresh explorer whose panel was never built.
        LocalFileExplorer walker(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                                 std::make_shared<ExploreTask>(ExploreMode::LOAD));
        tab.announced.clear();
        // The walk expands korvane, then samples, then data, stopping at the first level that does
        // not exist.
        walker.display_default_data();

        ASSERT_TRUE(walker.navigate_widget_box);
        EXPECT_FALSE(walker.navigate_widget_box->isHidden());
        // The cast gives null if the view holds a model of another type, which the ASSERT then
        // reports.
        auto* tree = dynamic_cast<KRVDirectoryTreeModel*>(walker.navigate_tree_view->model());
        ASSERT_TRUE(tree);
        for (const auto& folder : c.open) {
            const QModelIndex index = tree->find_by_key(case_home.filePath(folder));
            ASSERT_TRUE(index.isValid()) << folder.toStdString();
            EXPECT_TRUE(walker.navigate_tree_view->isExpanded(index)) << folder.toStdString();
            // An expanded folder of the walk must also have been listed, not just opened over its
            // placeholder.
            EXPECT_FALSE(tree->get_node(index)->ref->needs_load()) << folder.toStdString();
        }
        for (const auto& folder : c.closed) {
            const QModelIndex index = tree->find_by_key(case_home.filePath(folder));
            ASSERT_TRUE(index.isValid()) << folder.toStdString();
            EXPECT_FALSE(walker.navigate_tree_view->isExpanded(index)) << folder.toStdString();
        }
        // Only in the case where all three levels exist is the sample file itself in the tree.
        if (c.open.size() == 3) {
            EXPECT_TRUE(tree->find_by_key(case_home.filePath("korvane/samples/data/s.csv")).isValid());
        }
        // The walk opens folders but selects nothing and announces nothing.
        EXPECT_FALSE(walker.selected_tree_element);
        EXPECT_TRUE(tab.announced.empty());
        EXPECT_TRUE(prompts->boxes.empty());
    }
}

namespace {

// The explorer with real worker threads.
struct LocalExplorerThreadsTest : ::testing::Test {
    // Members are built in declaration order: the temporary home exists before it is set as home,
    // and the app state exists before the tab and explorer that take pointers to it; the explorer,
    // declared last, is destroyed first.
    QTemporaryDir home;
    ScopedHome scoped_home{home.path()};
    TestAppState app{TestAppState::Threads::REAL};
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    LocalFileExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                               std::make_shared<ExploreTask>(ExploreMode::LOAD)};

    KRVDirectoryTreeModel* model() const
    {
        // Null while no view is built, or when the view's model is not a KRVDirectoryTreeModel.
        return explorer.navigate_tree_view ? dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model())
                                           : nullptr;
    }
};

}  // namespace

// A folder of 100,000 files is listed on a worker: the user-interface thread's event loop turns
// (a timer fires) until its level arrives, and the level holds every file, sorted.
TEST_F(LocalExplorerThreadsTest, AFolderOf100000FilesIsListedWhileTheEventLoopTurns)
{
    constexpr int FILES = 100000;
    const QString big = QDir(home.path()).filePath("big");
    ASSERT_TRUE(QDir().mkpath(big));
    // Files are made in descending order so that a sorted level cannot come from the order of
    // creation alone; the width of 6 with '0' padding turns 42 into file_000042.csv, so name order
    // matches number order.
    for (int i = FILES - 1; i >= 0; --i) {
        QFile file(QDir(big).filePath(QStringLiteral("file_%1.csv").arg(i, 6, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    explorer.get_tree_view_elements();
    // The root listing runs on a worker; the wait lasts until "big" appears in the root level.
    ASSERT_EVENTUALLY(model() && model()->find_by_key(big).isValid(), 10000);

    int ticks_before_level = 0;
    QTimer timer;
    timer.setInterval(1);
    const auto folder = model()->get_node(model()->find_by_key(big))->ref;
    // The row count alone is not enough, since the placeholder row is there before the listing;
    // the loaded flag is also required.
    const auto level_complete = [&] {
        return folder->children_loaded && model()->rowCount(model()->find_by_key(big)) == FILES;
    };
    // Ticks count only while the level is incomplete, so they measure how often the event loop
    // turned during the listing.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!level_complete())
            ++ticks_before_level;
    });
    timer.start();
    explorer.navigate_tree_view->expand(model()->find_by_key(big));  // lists it
    // If the level were already loaded here, the listing would have run inside the call on this
    // thread.
    EXPECT_FALSE(folder->children_loaded) << "the level came before the call returned";
    ASSERT_EVENTUALLY(level_complete(), 60000);
    timer.stop();

    // Three or more ticks show the loop turned several times before the level arrived.
    EXPECT_GE(ticks_before_level, 3);
    const QModelIndex index = model()->find_by_key(big);
    ASSERT_EQ(model()->rowCount(index), FILES);
    // For example, row 50000 must read "file_050000.csv".
    for (int row : {0, 1, FILES / 2, FILES - 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(model()->index(row, 0, index).data().toString(),
                  QStringLiteral("file_%1.csv").arg(row, 6, 10, QLatin1Char('0')));
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

// A level larger than a part goes in by parts; a part of a level listed again meanwhile, or of a
// folder that has gone, is dropped.
TEST_F(LocalExplorerTest, ALargeLevelGoesInByPartsAndOlderPartsAreDropped)
{
    make_dir("big");
    make_dir("other");
    explorer.get_tree_view_elements();
    const auto level = [&](const QString& folder, int count) {
        KRVDirectoryTreeElementList elements;
        for (int i = 0; i < count; ++i)
            elements.push_back(std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{
                .name = QString::number(i), .key = path(folder + "/" + QString::number(i))}));
        return elements;
    };
    // The size of one part; the level sizes below are built around it.
    constexpr int PART = NavigateTreeExplorer::LEVEL_PART;
    const QString big_uuid = element_of("big")->uuid;
    const QString other_uuid = element_of("other")->uuid;
    explorer.navigate_tree_view->expand(index_of("other"));

    // With 2*PART+5 elements, only the first PART go in at once and the remaining PART+5 follow
    // later.
    explorer.on_tree_view_elements_ready(level("big", 2 * PART + 5), big_uuid);
    EXPECT_EQ(model()->rowCount(index_of("big")), PART);  // the first part at once
    // A level for another folder, delivered while big's parts are still on their way, must not
    // disturb them, and both levels end complete.
    explorer.on_tree_view_elements_ready(level("other", PART + 1), other_uuid);
    ASSERT_EVENTUALLY(model()->rowCount(index_of("big")) == 2 * PART + 5, 10000);
    EXPECT_EQ(model()->rowCount(index_of("other")), PART + 1);
    // The last row, index 2*PART+4, carries its own number, so the parts went in order.
    EXPECT_EQ(model()->index(2 * PART + 4, 0, index_of("big")).data().toString(), QString::number(2 * PART + 4));
    EXPECT_TRUE(index_of("big/" + QString::number(2 * PART)).isValid());

    // listed again while its parts are on their way: only the new level stays
    explorer.on_tree_view_elements_ready(level("big", PART + 7), big_uuid);
    // Two newer levels for "big" arrive while parts of an older one are pending; after the events
    // are processed only the last level, with 3 rows, remains.
    explorer.on_tree_view_elements_ready(level("big", 3), big_uuid);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(model()->rowCount(index_of("big")), 3);

    // the root listed again while parts are on their way: they go with the old tree
    explorer.on_tree_view_elements_ready(level("big", PART + 7), big_uuid);
    // The root is listed again, so the parts still on their way belong to a tree that has been
    // replaced.
    explorer.get_tree_view_elements();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // In the new tree "big" is unlisted again and shows only its placeholder.
    EXPECT_EQ(model()->rowCount(index_of("big")), 1);  // the placeholder of an unlisted folder
    EXPECT_TRUE(prompts->boxes.empty());
}

// A level that arrives once another kind is on show is in the tree, but the panel stays hidden;
// for the kind on show (or with none) the panel shows.
TEST(LocalExplorerLateLevel, ShowsThePanelOnlyForTheKindOnShow)
{
    // The same steps run twice: once with this explorer still on show, once with another explorer
    // put on show before the level arrives.
    for (const bool other_on_show : {false, true}) {
        SCOPED_TRACE(other_on_show ? "another kind on show" : "this kind on show");
        QTemporaryDir home;
        ScopedHome scoped_home{home.path()};
        ASSERT_TRUE(QDir(home.path()).mkpath("folder"));
        // With deferred threads the listing waits in a queue until run, so the kind on show can be
        // changed first.
        TestAppState app{TestAppState::Threads::DEFERRED};
        FilesTabStandIn tab{&app.state};
        ScopedPrompts prompts;
        const auto task = std::make_shared<ExploreTask>(ExploreMode::LOAD);
        LocalFileExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task};
        OtherExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        app.state.active_conn_explorer = &explorer;
        explorer.display();
        explorer.get_tree_view_elements();
        if (other_on_show) {
            explorer.hide();
            // Hide and the switch to the other explorer both happen before the listing runs.
            app.state.active_conn_explorer = &other;
        }
        ASSERT_EQ(app.inline_threads->pending(), 1);

        // Running the queued listing delivers the root level on this thread.
        app.inline_threads->run();

        ASSERT_TRUE(explorer.navigate_tree_view && explorer.navigate_tree_view->model());
        // The single row is "folder".
        EXPECT_EQ(explorer.navigate_tree_view->model()->rowCount(), 1);
        ASSERT_TRUE(explorer.navigate_widget_box);
        // The level goes into the tree in both cases, but the box is shown only when this explorer
        // is still the one on show.
        EXPECT_EQ(explorer.navigate_widget_box->isHidden(), other_on_show);
    }
}
