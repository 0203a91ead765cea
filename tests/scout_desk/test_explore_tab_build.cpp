// Construction of the Explore tab: widget tree, kind list, explorers, task application, key
// field, and what the tab withdraws when it is destroyed.

#include "tests/scout_desk/explore_tab_fixture.h"

#include "host_interfaces/korvanecore/basics.h"
#include "scout_sample/preview_manager.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayoutItem>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QSpacerItem>
#include <QToolBar>
#include <QVBoxLayout>

#include <stdexcept>

using korvanecore::KRVConn;

TEST_F(ExploreTabTest, WidgetTreeAfterConstruction)
{
    make_tab();

    // A freshly built vertical layout holds only a stretch item, with stretch factor 100.
    ASSERT_EQ(tab->primary_v_layout->count(), 1);
    QSpacerItem* stretch = tab->primary_v_layout->itemAt(0)->spacerItem();
    ASSERT_NE(stretch, nullptr);
    EXPECT_EQ(tab->primary_v_layout->stretch(0), 100);

    // Panels: the preview's at count()-1 lands above the stretch, explorers' at 0 and 1 above it.
    auto* preview_panel = new QLabel("preview");
    // Inserting at count()-1 puts the preview panel just above the stretch. Explorer panels
    // inserted at fixed indices 0 and 1 land above it, giving the order explorers, then preview,
    // then stretch.
    tab->primary_v_layout->insertWidget(tab->primary_v_layout->count() - 1, preview_panel);
    auto* first = new QLabel("first");
    auto* second = new QLabel("second");
    tab->primary_v_layout->insertWidget(0, first);
    tab->primary_v_layout->insertWidget(1, second);
    ASSERT_EQ(tab->primary_v_layout->count(), 4);
    EXPECT_EQ(tab->primary_v_layout->itemAt(0)->widget(), first);
    EXPECT_EQ(tab->primary_v_layout->itemAt(1)->widget(), second);
    EXPECT_EQ(tab->primary_v_layout->itemAt(2)->widget(), preview_panel);
    EXPECT_NE(tab->primary_v_layout->itemAt(3)->spacerItem(), nullptr);

    // The tab widget's layout is the horizontal one, with the kind list as its first item.
    EXPECT_EQ(tab->tab_widget->layout(), tab->primary_h_layout);
    EXPECT_EQ(tab->primary_h_layout->itemAt(0)->widget(), tab->conn_type_list_widget);
    EXPECT_EQ(tab->conn_type_list_widget->objectName(), "conn_type_list_widget");
    EXPECT_EQ(tab->conn_type_list_widget->runtime_hub, &app.state);
    // A maximum width of 190 with a fixed horizontal policy keeps the list's width constant while
    // the tab resizes.
    EXPECT_EQ(tab->conn_type_list_widget->maximumWidth(), 190);
    EXPECT_EQ(tab->conn_type_list_widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(tab->conn_type_list_widget->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(tab->conn_type_list_widget->iconSize(), QSize(35, 35));

    EXPECT_EQ(tab->selected_key_line_edit->placeholderText(), "Type or select an item above");
    EXPECT_EQ(tab->button_box->objectName(), "buttonBox");
    EXPECT_EQ(tab->button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_TRUE(tab->button_box->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(tab->button_box->button(QDialogButtonBox::Cancel)->isEnabled());
    EXPECT_EQ(tab->selected_key_line_edit->parentWidget(), tab->tab_widget);
    EXPECT_EQ(tab->button_box->parentWidget(), tab->tab_widget);

    // The toolbar title label exists from the start but is hidden, empty and parented to the main
    // window. No toolbar action holds it yet.
    ASSERT_TRUE(tab->toolbar_title);
    EXPECT_TRUE(tab->toolbar_title->isHidden());
    EXPECT_EQ(tab->toolbar_title->text(), "");
    EXPECT_EQ(tab->toolbar_title->parentWidget(), app.window.get());
    EXPECT_EQ(app.window->main_toolbar->widgetForAction(tab->toolbar_title_action), nullptr);
    EXPECT_EQ(tab->toolbar_title_action, nullptr);
}

TEST_F(ExploreTabTest, KindListAfterConstructionHoldsEveryExplorerInRegistryOrder)
{
    make_tab();

    // The fake registry supplies 15 explorers, and each one gets a row.
    ASSERT_EQ(tab->conn_type_list_widget->count(), 15);
    EXPECT_EQ(listed_kinds(), registry_order());
    for (int row = 0; row < 15; ++row) {
        QListWidgetItem* item = tab->conn_type_list_widget->item(row);
        IExploreConnections* e = tab->connection_explorers.at(row).get();
        EXPECT_EQ(item->text(), e->get_name());
        EXPECT_EQ(item->toolTip(), e->get_name());
        // Qt::UserRole stores the kind as an int, which is how the rows are mapped back to
        // explorers.
        EXPECT_EQ(item->data(Qt::UserRole), QVariant(static_cast<int>(*e->conn_type)));
        EXPECT_EQ(item->icon().cacheKey(), e->get_icon().cacheKey());
        EXPECT_EQ(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    // No row is current after construction.
    EXPECT_EQ(tab->conn_type_list_widget->currentItem(), nullptr);
    // S3 is third in registry order, so row 2 shows its name.
    EXPECT_EQ(korvanecore::KRVConnNames::get_name(KRVConn::S3), tab->conn_type_list_widget->item(2)->text());
}

// Every kind's name is shown whole in the 190-pixel list with its enlarged font: long names
// wrap, a word too wide for the room beside the icon gets a smaller font; the tool tip stays.
TEST_F(ExploreTabTest, KindNamesAreShownWhole)
{
    make_tab();
    ExploreListWidget* list = tab->conn_type_list_widget;
    for (const char* name : {"Microsoft SQL Server", "AWS Elasticsearch", "Internationalisation"}) {
        // Three extra rows with longer names. The last one, a single long word, cannot wrap and
        // forces the smaller font.
        auto* item = new QListWidgetItem(list->item(0)->icon(), name, list);
        item->setToolTip(name);
    }
    tab->tab_widget->resize(1100, 650);
    tab->tab_widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->tab_widget));
    // Item geometry is computed by the event loop, so the events are processed before sizes are
    // read.
    QCoreApplication::processEvents();  // the list lays its items out
    ASSERT_EQ(list->width(), 190);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    // One more than the style's focus-frame margin is taken off each side of the text rect, as the
    // room the list's text is checked against.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_EQ(item->toolTip(), item->text());
        // item_style_option gives the painting options for a row, including any smaller font
        // chosen for it.
        const QStyleOptionViewItem option = list->item_style_option(row);
        ASSERT_EQ(option.text, item->text());
        EXPECT_LE(option.rect.right(), list->viewport()->width());
        const QRect room =
            list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list).adjusted(margin, 0, -margin, 0);
        // With word wrap, the text's bounding rect in the row's font must fit the reduced room in
        // both width and height.
        const QRect needed = QFontMetrics(option.font).boundingRect(room, Qt::TextWordWrap, option.text);
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
    }
    // "Cloud Node Files" wraps in the list's own font; only a word that cannot fit is drawn smaller.
    EXPECT_EQ(list->item(1)->text(), "Cloud Node Files");
    // Row 1 keeps the list's font size but wraps, so its row is taller than row 0's.
    EXPECT_EQ(list->item_style_option(1).font.pointSizeF(), list->font().pointSizeF());
    EXPECT_GT(list->visualItemRect(list->item(1)).height(), list->visualItemRect(list->item(0)).height());
    // The last row, the long single word, is drawn in a smaller font than the list's.
    EXPECT_LT(list->item_style_option(list->count() - 1).font.pointSizeF(), list->font().pointSizeF());
}

TEST_F(ExploreTabTest, KindListFollowsTheTaskKindLists)
{
    struct Case {
        const char* name;
        std::optional<ExploreTask::ConnList> enabled;
        std::optional<ExploreTask::ConnList> disabled;
        std::vector<KRVConn> expected;
    };
    std::vector<KRVConn> all_but_s3 = registry_order();
    std::erase(all_but_s3, KRVConn::S3);
    // The enabled list filters but does not reorder: S3 then LOCAL_FILE is listed in registry
    // order. An empty enabled list lists nothing, even next to a disabled list. An empty disabled
    // list hides nothing.
    const std::vector<Case> cases = {
        {"enabled S3 then local: registry order", ExploreTask::ConnList{KRVConn::S3, KRVConn::LOCAL_FILE},
         std::nullopt, {KRVConn::LOCAL_FILE, KRVConn::S3}},
        {"disabled S3", std::nullopt, ExploreTask::ConnList{KRVConn::S3}, all_but_s3},
        {"empty enabled list lists nothing", ExploreTask::ConnList{}, std::nullopt, {}},
        {"empty disabled list hides nothing", std::nullopt, ExploreTask::ConnList{}, registry_order()},
        {"no lists", std::nullopt, std::nullopt, registry_order()},
        {"empty enabled and a disabled list", ExploreTask::ConnList{}, ExploreTask::ConnList{KRVConn::S3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_tab(task_of({.mode = ExploreMode::LOAD,
                          .enabled_conn_type_list = c.enabled,
                          .disabled_conn_type_list = c.disabled}));
        EXPECT_EQ(listed_kinds(), c.expected);
        EXPECT_EQ(tab->conn_type_list_widget->currentItem(), nullptr);
        // Filtering affects only the list; all 15 explorers are built in every case.
        EXPECT_EQ(tab->connection_explorers.size(), 15u);
    }
}

TEST_F(ExploreTabTest, EveryExplorerGetsTheSameSixObjects)
{
    auto task = task_of({.mode = ExploreMode::SAVE, .ok_button_text = "Save"});
    make_tab(task);

    ASSERT_EQ(tab->connection_explorers.size(), 15u);
    ASSERT_TRUE(tab->preview_manager);
    ASSERT_TRUE(tab->rpc_hub);
    for (const auto& e : tab->connection_explorers) {
        // fake_of returns the constructor arguments the fake recorded, so each shared object can
        // be compared by identity.
        const FakeExplorerState& f = fake_of(e.get());
        SCOPED_TRACE(f.class_name.toStdString());
        EXPECT_EQ(f.parent_widget, tab->tab_widget);
        EXPECT_EQ(f.parent_v_layout, tab->primary_v_layout);
        EXPECT_EQ(f.preview_manager, tab->preview_manager);
        EXPECT_EQ(f.rpc_hub, tab->rpc_hub);
        EXPECT_EQ(f.runtime_hub, &app.state);
        EXPECT_EQ(f.explore_task, task);
        EXPECT_EQ(e->explore_task, task);
    }
    // The API manager is the one the cloud manager hands out; the preview works in the tab's area.
    EXPECT_EQ(tab->rpc_hub, app.api);
    EXPECT_EQ(tab->preview_manager->parent_widget, tab->tab_widget);
    EXPECT_EQ(tab->preview_manager->parent_v_layout, tab->primary_v_layout);
    // Making the explorers builds none of their panels.
    EXPECT_FALSE(log->join(",").contains("create_widgets_and_event_handlers"));
}

TEST_F(ExploreTabTest, RegistryErrorsStopConstruction)
{
    {
        ExplorerRegistry registry = fake_registry(log, {KRVConn::LOCAL_FILE});
        // The factory returns an empty pointer, which construction reports as a logic_error naming
        // the registry entry.
        registry.add("NotAnExplorer", [](auto...) { return std::unique_ptr<IExploreConnections>(); });
        try {
            ExploreTab broken(AppDef::TAB_ID_EXPLORE, "Explore", &app.state, nullptr, TabState::UNKNOWN, registry);
            FAIL() << "constructed";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "NotAnExplorer doesn't implement IExploreConnections");
        }
    }
    {
        // An explorer that never set its kind.
        ExplorerRegistry registry;
        registry.add("KindlessExplorer", [](QWidget* w, QVBoxLayout* l, std::shared_ptr<PreviewManager> p,
                                            std::shared_ptr<korvanecore::APIManager> a, AppState* s,
                                            std::shared_ptr<ExploreTask> t) -> std::unique_ptr<IExploreConnections> {
            auto e = std::make_unique<FakeDbExplorer>(KRVConn::SQLITE,
                                                      FakeExplorerState{.class_name = "KindlessExplorer",
                                                                        .log = std::make_shared<QStringList>()},
                                                      w, l, p, a, s, t);
            // Clearing conn_type after building makes the explorer kindless, and construction
            // reports it with an AssertionError naming it.
            e->conn_type.reset();
            return e;
        });
        try {
            ExploreTab broken(AppDef::TAB_ID_EXPLORE, "Explore", &app.state, nullptr, TabState::UNKNOWN, registry);
            FAIL() << "constructed";
        } catch (const korvanecore::AssertionError& e) {
            EXPECT_STREQ(e.what(),
                         "All non-ABC IExploreConnections child classes need to define conn_type. Not defined for "
                         "KindlessExplorer");
        }
    }
    // The failed tabs left nothing behind in the application state.
    EXPECT_FALSE(app->get_explorer_selected_key);
    app->signals.on_quick_load();
    EXPECT_TRUE(answers.empty());
}

TEST_F(ExploreTabTest, ConstructionInstallsTheKeyGetterAndLeavesTheActiveExplorer)
{
    FakeExplorerState elsewhere_state{.class_name = "Elsewhere", .log = log};
    auto elsewhere = std::make_unique<FakeDbExplorer>(KRVConn::SQLITE, elsewhere_state, nullptr, nullptr, nullptr,
                                                      nullptr, &app.state, nullptr);
    // An explorer made active before the tab exists. Construction must leave it active.
    app->active_conn_explorer = elsewhere.get();

    make_tab();
    EXPECT_EQ(app->active_conn_explorer, elsewhere.get());
    EXPECT_EQ(tab->active_conn_explorer(), elsewhere.get());
    ASSERT_TRUE(app->get_explorer_selected_key);
    tab->selected_key_line_edit->setText(" data/a b.csv ");
    // The getter returns the field's text exactly, spaces included.
    EXPECT_EQ(app->get_explorer_selected_key(), " data/a b.csv ");

    // The tab is destroyed before the pointer is cleared, so the explorer, destroyed later at the
    // end of the test, is no longer the active one.
    tab.reset();
    app->active_conn_explorer = nullptr;
}

TEST_F(ExploreTabTest, OkTextComesFromTheTask)
{
    make_tab(task_of({.mode = ExploreMode::SAVE, .ok_button_text = "Save"}));
    // The Ok text is the task's text with two spaces on each side.
    EXPECT_EQ(tab->button_box->button(QDialogButtonBox::Ok)->text(), "  Save  ");

    make_tab(task_of({.mode = ExploreMode::LOAD}));
    // With no Ok text in the task, a load task shows "Load".
    EXPECT_EQ(tab->button_box->button(QDialogButtonBox::Ok)->text(), "  Load  ");
}

TEST_F(ExploreTabTest, WithoutATaskTheTabServesALoadTask)
{
    // Given no task, the tab builds a load task and shares that one object with every explorer.
    make_tab(nullptr);
    ASSERT_TRUE(tab->explore_task);
    EXPECT_EQ(tab->explore_task->mode, ExploreMode::LOAD);
    EXPECT_EQ(tab->button_box->button(QDialogButtonBox::Ok)->text(), "  Load  ");
    EXPECT_EQ(tab->conn_type_list_widget->count(), 15);
    for (const auto& e : tab->connection_explorers)
        EXPECT_EQ(e->explore_task, tab->explore_task);

    // Leaving the front does not answer it, Cancel does.
    tab->lost_focus();
    EXPECT_TRUE(answers.empty());
    tab->button_box->button(QDialogButtonBox::Cancel)->click();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].task, tab->explore_task);
}

TEST_F(ExploreTabTest, UpdateExploreTaskRefiltersWithoutTouchingTheShownExplorerOrTheAnswer)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    pick(KRVConn::S3);
    IExploreConnections* s3 = explorer(KRVConn::S3);
    ASSERT_EQ(app->active_conn_explorer, s3);
    // The Cancel answer is kept, to check that a task update does not replace it.
    tab->button_box->button(QDialogButtonBox::Cancel)->click();
    const auto answer = tab->explore_result;
    ASSERT_TRUE(answer);
    log->clear();

    auto next = task_of({.mode = ExploreMode::LOAD,
                         .enabled_conn_type_list = ExploreTask::ConnList{KRVConn::LOCAL_FILE, KRVConn::NODE_FILE},
                         .ok_button_text = "Open"});
    // The update refilters the list and relabels Ok. It does not hide the shown explorer, and it
    // keeps the previous answer.
    tab->update_explore_task(next);

    EXPECT_EQ(listed_kinds(), (std::vector<KRVConn>{KRVConn::LOCAL_FILE, KRVConn::NODE_FILE}));
    EXPECT_EQ(tab->conn_type_list_widget->currentItem(), nullptr);
    EXPECT_EQ(app->active_conn_explorer, s3);
    EXPECT_FALSE(log->contains("FakeS3.hide"));
    EXPECT_EQ(tab->explore_result, answer);
    EXPECT_EQ(tab->explore_task, next);
    EXPECT_EQ(tab->button_box->button(QDialogButtonBox::Ok)->text(), "  Open  ");
    for (const auto& e : tab->connection_explorers)
        EXPECT_EQ(e->explore_task, next);
}

TEST_F(ExploreTabTest, SelectedKeyFieldShowsAndReturnsKeysUnchanged)
{
    make_tab();
    const struct {
        std::optional<QString> key;
        QString shown;
    } cases[] = {{QString("  /data/x.csv "), "  /data/x.csv "}, {std::nullopt, ""}, {QString(""), ""},
                 {QString("s3://b/k.parquet"), "s3://b/k.parquet"}};
    for (const auto& c : cases) {
        // Keys from the signal are shown as given. A null key shows as empty, and
        // _get_selected_key never returns a null string.
        app->signals.on_explore_select_key(c.key);
        EXPECT_EQ(tab->selected_key_line_edit->text(), c.shown);
        EXPECT_EQ(tab->_get_selected_key(), c.shown);
        EXPECT_FALSE(tab->_get_selected_key().isNull());
    }
}

// A key with control characters is shown written out (a line feed would hide the rest of the
// name, an escape would act); the key itself is what the tab answers, until the user edits the
// field, whose text is then the key.
TEST_F(ExploreTabTest, SelectedKeyFieldWritesOutControlCharactersAndReturnsTheKey)
{
    make_tab();
    const struct {
        QString key;
        QString shown;
    } cases[] = {{"data/a\nb.csv", "data/a\\u000ab.csv"},
                 {"\x1b[31mred.csv", "\\u001b[31mred.csv"},
                 {"tab\there/\x7f.csv", "tab\\u0009here/\\u007f.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        app->signals.on_explore_select_key(c.key);
        EXPECT_EQ(tab->selected_key_line_edit->text(), c.shown);
        EXPECT_EQ(tab->_get_selected_key(), c.key);
        // The getter in the application state also returns the original key, not its shown form.
        EXPECT_EQ(app->get_explorer_selected_key(), c.key);

        // Typed over: the field's text is the key.
        tab->selected_key_line_edit->setText(c.shown + "x");
        // Once the field's text differs from the shown form, the text itself is the key.
        EXPECT_EQ(tab->_get_selected_key(), c.shown + "x");
    }
}

TEST_F(ExploreTabTest, DestroyedTabWithdrawsItsSubscriptionsGetterAndActiveExplorer)
{
    make_tab();
    pick(KRVConn::NODE_FILE);
    ASSERT_EQ(app->active_conn_explorer, explorer(KRVConn::NODE_FILE));
    // The toolbar items are placed first, so destruction also runs with them present.
    tab->reset_toolbar_actions();

    tab.reset();
    // Destroying the tab clears the active explorer it set and removes the key getter.
    EXPECT_EQ(app->active_conn_explorer, nullptr);
    EXPECT_FALSE(app->get_explorer_selected_key);
    // Events after the tab's end reach nothing of it.
    app->signals.on_quick_load();
    app->signals.on_explore_select_key(QString("k.csv"));
    EXPECT_TRUE(answers.empty());
    // Its menu is gone from the menu bar.
    for (QAction* action : app.window->menuBar()->actions())
        EXPECT_NE(action->text(), "Explore");
}

TEST_F(ExploreTabTest, DestroyingAnOlderTabKeepsTheNewerTabsGetterAndExplorer)
{
    // An older tab built before the current one.
    auto older = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Older", &app.state, nullptr, TabState::UNKNOWN,
                                              fake_registry(log));
    make_tab();
    pick(KRVConn::LOCAL_FILE);
    IExploreConnections* active = app->active_conn_explorer;
    ASSERT_EQ(active, explorer(KRVConn::LOCAL_FILE));

    // The older tab's destruction must not clear the newer tab's active explorer or its key
    // getter.
    older.reset();
    EXPECT_EQ(app->active_conn_explorer, active);
    ASSERT_TRUE(app->get_explorer_selected_key);
    tab->selected_key_line_edit->setText("mine.csv");
    // The getter still reads the newer tab's field.
    EXPECT_EQ(app->get_explorer_selected_key(), "mine.csv");
}

TEST_F(ExploreTabTest, TheTabInFrontAnswersTheKeyLookUps)
{
    auto older = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Older", &app.state, nullptr, TabState::UNKNOWN,
                                              fake_registry(std::make_shared<QStringList>()));
    make_tab();
    older->selected_key_line_edit->setText("older.csv");
    tab->selected_key_line_edit->setText("newer.csv");
    ASSERT_TRUE(app->get_explorer_selected_key);
    // The most recently built tab holds the getter until another tab gains focus.
    EXPECT_EQ(app->get_explorer_selected_key(), "newer.csv");

    // gained_focus moves the getter to the tab that gains focus, and back again when the newer one
    // does.
    older->gained_focus();
    EXPECT_EQ(app->get_explorer_selected_key(), "older.csv");
    tab->gained_focus();
    EXPECT_EQ(app->get_explorer_selected_key(), "newer.csv");
}

TEST_F(ExploreTabTest, StateDefaultsToUnknown)
{
    // Built without a task, state or registry argument; the state defaults to UNKNOWN.
    ExploreTab plain(AppDef::TAB_ID_EXPLORE, "Explore", &app.state);
    EXPECT_EQ(plain.state, TabState::UNKNOWN);
    EXPECT_EQ(plain.tab_id, AppDef::TAB_ID_EXPLORE);
    EXPECT_EQ(plain.tab_name, "Explore");
    EXPECT_EQ(plain.runtime_hub, &app.state);
}

TEST_F(ExploreTabTest, OpenAcceptsAnything)
{
    make_tab();
    // open returns true with no arguments and with any map.
    EXPECT_TRUE(tab->open());
    EXPECT_TRUE(tab->open(QVariantMap{{"path", "x"}}));
}
