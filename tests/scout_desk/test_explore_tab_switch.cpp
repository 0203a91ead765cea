// Kind switching, the default kind, focus hooks, the cloud checks and the tool-bar title.

#include "tests/scout_desk/explore_tab_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

using korvanecore::KRVConn;

namespace {

// Keeps the entries of the form "<class_name>.<call>" and strips the prefix: "FakeS3.hide" with
// "FakeS3" gives "hide". Because the dot is part of the prefix, another class whose name only
// begins the same way is not matched.
QStringList calls_of(const QStringList& log, const QString& class_name)
{
    QStringList calls;
    for (const QString& entry : log)
        if (entry.startsWith(class_name + "."))
            calls << entry.mid(class_name.size() + 1);
    return calls;
}

}  // namespace

// A switch hides every explorer and builds and shows only the picked one.
TEST_F(ExploreTabTest, SwitchHidesEveryExplorerThenBuildsAndShowsThePickedOne)
{
    make_tab();
    log->clear();
    announced_keys.clear();
    // The old key text is set so the test can see that the switch clears it.
    tab->selected_key_line_edit->setText("old.csv");

    pick(KRVConn::S3);

    // Every explorer is hidden in registry order; the picked one is built and shown right after its hide.
    QStringList expected;
    // The expected log holds one hide per explorer in registry order, with S3's build and display
    // placed right after its own hide.
    for (KRVConn kind : registry_order()) {
        const QString name = "Fake" + korvanecore::krv_conn_name(kind);
        expected << name + ".hide";
        if (kind == KRVConn::S3)
            expected << name + ".create_widgets_and_event_handlers" << name + ".display";
    }
    EXPECT_EQ(*log, expected);
    EXPECT_EQ(app->active_conn_explorer, explorer(KRVConn::S3));
    ASSERT_EQ(announced_keys.size(), 1u);
    // A switch announces exactly one key, an empty one.
    EXPECT_EQ(announced_keys[0], std::nullopt);
    EXPECT_EQ(tab->selected_key_line_edit->text(), "");

    log->clear();
    pick(KRVConn::POSTGRESQL);
    // A second switch builds the picked explorer again, and the previous one is only hidden.
    EXPECT_EQ(calls_of(*log, "FakePOSTGRESQL"),
              (QStringList{"hide", "create_widgets_and_event_handlers", "display"}));
    EXPECT_EQ(calls_of(*log, "FakeS3"), QStringList{"hide"});
    EXPECT_EQ(app->active_conn_explorer, explorer(KRVConn::POSTGRESQL));
}

TEST_F(ExploreTabTest, ClearingTheKindListOnlyAnnouncesAnEmptyKey)
{
    make_tab();
    pick(KRVConn::NODE_FILE);
    log->clear();
    announced_keys.clear();
    prompts->boxes.clear();
    // With no cloud account, any cloud question would show up in the boxes, so the empty check
    // below is meaningful.
    korvanecore::core_conf_glbl.set_cloud_config_list({});

    tab->conn_type_list_widget->clear();

    // Clearing the list announces the empty key, hides nothing, asks nothing and leaves the active
    // explorer in place.
    EXPECT_EQ(announced_keys, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_TRUE(log->isEmpty());
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_EQ(app->active_conn_explorer, explorer(KRVConn::NODE_FILE));
}

// The tab is made with only two explorers, so an item of any other kind has none to show.
TEST_F(ExploreTabTest, AnItemOfAKindWithoutExplorerHidesAllAndKeepsTheActiveOne)
{
    make_tab(nullptr, {KRVConn::LOCAL_FILE, KRVConn::NODE_FILE});
    pick(KRVConn::NODE_FILE);
    log->clear();

    auto* stray = new QListWidgetItem("Stray", tab->conn_type_list_widget);
    // ORACLE has no explorer here: both existing explorers are hidden, nothing is built, and the
    // active one stays.
    stray->setData(Qt::UserRole, static_cast<int>(KRVConn::ORACLE));
    tab->conn_type_list_widget->setCurrentItem(stray);

    EXPECT_EQ(*log, (QStringList{"FakeLOCAL_FILE.hide", "FakeNODE_FILE.hide"}));
    EXPECT_EQ(app->active_conn_explorer, explorer(KRVConn::NODE_FILE));
}

// Traced per mode. LOAD applies the default only while no kind is current, so the user's later
// pick survives the second focus. SAVE and SELECT_PATH re-apply the default at every focus. A
// default missing from the enabled list, no default, or an empty list leaves nothing picked.
TEST_F(ExploreTabTest, DefaultKindOnFocus)
{
    struct Case {
        const char* name;
        ExploreMode mode;
        std::optional<KRVConn> default_kind;
        std::optional<ExploreTask::ConnList> enabled;
        std::optional<KRVConn> user_pick;  // made after the first focus
        std::optional<KRVConn> after_first_focus;
        std::optional<KRVConn> after_second_focus;
    };
    const std::vector<Case> cases = {
        {"load: default applied while nothing is current, the user's pick survives", ExploreMode::LOAD, KRVConn::S3,
         std::nullopt, KRVConn::LOCAL_FILE, KRVConn::S3, KRVConn::LOCAL_FILE},
        {"save: default re-applied at every focus", ExploreMode::SAVE, KRVConn::S3, std::nullopt, KRVConn::NODE_FILE,
         KRVConn::S3, KRVConn::S3},
        {"path: default re-applied at every focus", ExploreMode::SELECT_PATH, KRVConn::NODE_FILE, std::nullopt,
         KRVConn::S3, KRVConn::NODE_FILE, KRVConn::NODE_FILE},
        {"default left out by the enabled list", ExploreMode::LOAD, KRVConn::S3,
         ExploreTask::ConnList{KRVConn::LOCAL_FILE}, std::nullopt, std::nullopt, std::nullopt},
        {"no default", ExploreMode::SAVE, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty kind list", ExploreMode::SAVE, KRVConn::S3, ExploreTask::ConnList{}, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_tab(task_of({.mode = c.mode, .enabled_conn_type_list = c.enabled, .default_conn_type = c.default_kind}));
        // The test starts from no active explorer, so the nullptr checks show that the focus
        // picked nothing.
        app->active_conn_explorer = nullptr;
        tab->gained_focus();
        EXPECT_EQ(current_kind(), c.after_first_focus);
        if (c.after_first_focus)
            EXPECT_EQ(app->active_conn_explorer, explorer(*c.after_first_focus));
        else
            EXPECT_EQ(app->active_conn_explorer, nullptr);
        if (c.user_pick)
            pick(*c.user_pick);
        tab->gained_focus();
        EXPECT_EQ(current_kind(), c.after_second_focus);
    }
}

// Qt item views can make an item current when they get focus. The test checks that this does not
// happen, so the default kind is still applied on gained_focus.
TEST_F(ExploreTabTest, KindListTakingKeyboardFocusDoesNotPreemptTheDefaultKind)
{
    make_tab(task_of({.mode = ExploreMode::LOAD, .default_conn_type = KRVConn::S3}));
    app.window->setCentralWidget(tab->tab_widget);
    app.window->show();
    QApplication::setActiveWindow(app.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.window.get()));

    // Focus from the keyboard, and a focus event as window activation sends it.
    tab->conn_type_list_widget->setFocus(Qt::TabFocusReason);
    QFocusEvent focus_in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(tab->conn_type_list_widget, &focus_in);
    QApplication::processEvents();
    EXPECT_EQ(tab->conn_type_list_widget->currentItem(), nullptr);

    tab->gained_focus();
    EXPECT_EQ(current_kind(), KRVConn::S3);

    // Also after a task update refilled the list.
    tab->update_explore_task(task_of({.mode = ExploreMode::LOAD, .default_conn_type = KRVConn::NODE_FILE}));
    tab->selected_key_line_edit->setFocus(Qt::TabFocusReason);
    tab->conn_type_list_widget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(tab->conn_type_list_widget->currentItem(), nullptr);
    tab->gained_focus();
    EXPECT_EQ(current_kind(), KRVConn::NODE_FILE);
    app.window->hide();
}

TEST_F(ExploreTabTest, CloudSetupOfferForKindsThatNeedTheCloud)
{
    make_tab();
    korvanecore::core_conf_glbl.set_cloud_config_list({});
    // The answers are consumed in order: S3 is answered No and REDSHIFT Yes, so settings open only
    // once.
    prompts->answers = {QMessageBox::No, QMessageBox::Yes};

    pick(KRVConn::S3);
    pick(KRVConn::REDSHIFT);

    const auto questions = prompts->of_kind("question");
    ASSERT_EQ(questions.size(), 2u);
    for (const auto& q : questions) {
        EXPECT_EQ(q.title, "Cloud setup");
        EXPECT_EQ(q.msg, "You need a cloud account activated for this feature (free tier available)\n\nWould you like "
                         "to open cloud settings to activate?");
        EXPECT_EQ(q.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(q.default_button, QMessageBox::Yes);
    }
    EXPECT_EQ(settings_calls, 1);
    // No is not remembered: the next switch asks again; a configured account stops the asking.
    pick(KRVConn::NODE_FILE);
    EXPECT_EQ(prompts->of_kind("question").size(), 3u);
    // With one configured account, switching to S3 asks nothing more.
    korvanecore::core_conf_glbl.set_cloud_config_list({std::make_shared<korvanecore::CloudConf>()});
    pick(KRVConn::S3);
    EXPECT_EQ(prompts->of_kind("question").size(), 3u);
}

TEST_F(ExploreTabTest, LocalFilesNeedNeitherCloudAccountNorNode)
{
    make_tab();
    korvanecore::core_conf_glbl.set_cloud_config_list({});
    ASSERT_EQ(app->current_ready_node(), nullptr);

    pick(KRVConn::LOCAL_FILE);
    EXPECT_TRUE(dynamic_cast<LocalFileExplorer*>(app->active_conn_explorer));
    EXPECT_TRUE(tab->_verify_cloud_node());
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_EQ(settings_calls, 0);
    EXPECT_EQ(new_node_calls, 0);
}

// Yes launches a new node but still returns false, and No launches nothing; only a ready node
// returns true, without asking.
TEST_F(ExploreTabTest, TabCloudNodeCheck)
{
    make_tab();
    pick(KRVConn::NODE_FILE);
    prompts->boxes.clear();

    prompts->answers = {QMessageBox::Yes};
    EXPECT_FALSE(tab->_verify_cloud_node());
    EXPECT_EQ(new_node_calls, 1);
    prompts->answers = {QMessageBox::No};
    EXPECT_FALSE(tab->_verify_cloud_node());
    EXPECT_EQ(new_node_calls, 1);
    const auto questions = prompts->of_kind("question");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].title, "Cloud node needed");
    EXPECT_EQ(questions[0].msg, "For this operation you need a cloud node.\n\nWould you like to launch a new one?");
    EXPECT_EQ(questions[0].default_button, QMessageBox::Yes);

    app.set_node("node-7");
    EXPECT_TRUE(tab->_verify_cloud_node());
    EXPECT_EQ(prompts->of_kind("question").size(), 2u);
}

TEST_F(ExploreTabTest, ReloadListsAgainAndDropsTheSelection)
{
    make_tab();
    // Without an explorer on show Reload does nothing.
    tab->_find_action("reload")->trigger();
    EXPECT_TRUE(log->isEmpty());

    pick(KRVConn::NODE_FILE);
    IExploreConnections* node = explorer(KRVConn::NODE_FILE);
    node->selected_tree_element = std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{.name = "a.csv", .key = "/data/a.csv"});
    log->clear();
    tab->_find_action("reload")->trigger();
    EXPECT_EQ(*log, QStringList{"FakeNODE_FILE.reload"});
    EXPECT_EQ(node->selected_tree_element, nullptr);
}

TEST_F(ExploreTabTest, PreviewReadyEnablesOk)
{
    make_tab();
    QPushButton* ok = tab->button_box->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    tab->preview_manager->on_preview_ready();
    EXPECT_TRUE(ok->isEnabled());
}

// Leaving a SAVE or SELECT_PATH task answers it once as cancelled, with no connection; a second
// leave adds nothing. LOAD tasks are never answered by leaving.
TEST_F(ExploreTabTest, LostFocusCancelsAnUnansweredSaveOrPathTaskOnce)
{
    const struct {
        ExploreMode mode;
        size_t answers;
    } cases[] = {{ExploreMode::LOAD, 0}, {ExploreMode::SAVE, 1}, {ExploreMode::SELECT_PATH, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        answers.clear();
        make_tab(task_of({.mode = c.mode}));
        tab->lost_focus();
        tab->lost_focus();
        ASSERT_EQ(answers.size(), c.answers);
        if (c.answers) {
            EXPECT_EQ(answers[0].task, tab->explore_task);
            EXPECT_TRUE(answers[0].result->cancelled);
            EXPECT_EQ(answers[0].result->conn_conf, nullptr);
            EXPECT_EQ(answers[0].result, tab->explore_result);
        }
    }
    // A save task already answered is not cancelled by leaving.
    answers.clear();
    // Ok answers the save task first, so the later leave sends no second answer.
    make_tab(task_of({.mode = ExploreMode::SAVE}));
    pick(KRVConn::LOCAL_FILE);
    tab->selected_key_line_edit->setText("out.csv");
    tab->button_box->button(QDialogButtonBox::Ok)->click();
    tab->lost_focus();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].result->cancelled);
}

// Calling reset twice must still insert the title only once, just before the Open action. Each
// call sends a hide toggle to the main tool bar and hides every tab action.
TEST_F(ExploreTabTest, ToolbarTitleOfASaveTask)
{
    std::vector<bool> main_toolbar_toggles;
    auto toggles = app->signals.connect_to_on_mw_toggle_toolbar_action_visibility(
        [&](bool visible) { main_toolbar_toggles.push_back(visible); });
    make_tab(task_of({.mode = ExploreMode::SAVE, .toolbar_title = "Save the report"}));
    app.window->setCentralWidget(tab->tab_widget);
    app.window->show();
    QToolBar* toolbar = app.window->main_toolbar;
    const int actions_before = toolbar->actions().size();
    const auto title_in_toolbar_once = [&] {
        ASSERT_TRUE(tab->toolbar_title_action);
        ASSERT_TRUE(tab->toolbar_title);
        EXPECT_EQ(toolbar->actions().size(), actions_before + 1);
        const int title_index = toolbar->actions().indexOf(tab->toolbar_title_action);
        EXPECT_EQ(toolbar->actions().value(title_index + 1), app.window->action_open);
        EXPECT_EQ(toolbar->widgetForAction(tab->toolbar_title_action), tab->toolbar_title.data());
        EXPECT_EQ(tab->toolbar_title->text(), "Save the report");
        // Events are processed so the visibility reflects the tool-bar layout. The title must be a
        // child of the tool bar and not a floating top-level window.
        QApplication::processEvents();
        EXPECT_TRUE(tab->toolbar_title->isVisible());
        EXPECT_FALSE(tab->toolbar_title->isWindow());
    };

    tab->reset_toolbar_actions();
    tab->reset_toolbar_actions();
    title_in_toolbar_once();
    EXPECT_EQ(main_toolbar_toggles, (std::vector<bool>{false, false}));
    for (QAction* action : tab->actions())
        EXPECT_FALSE(action->isVisible()) << action->objectName().toStdString();

    // Leaving takes the title out; coming back puts it in again, once, and never as a window.
    tab->lost_focus();
    EXPECT_EQ(toolbar->actions().size(), actions_before);
    ASSERT_TRUE(tab->toolbar_title);
    EXPECT_FALSE(tab->toolbar_title->isVisible());
    tab->reset_toolbar_actions();
    tab->reset_toolbar_actions();
    title_in_toolbar_once();

    // The tab's end takes the title out of the tool bar.
    tab.reset();
    EXPECT_EQ(toolbar->actions().size(), actions_before);
    app.window->hide();
}

// A LOAD task ignores toolbar_title: nothing is inserted, no toggle is sent, and every tab action
// stays visible.
TEST_F(ExploreTabTest, ToolbarHookOfALoadTaskOnlyRunsTheBase)
{
    std::vector<bool> main_toolbar_toggles;
    auto toggles = app->signals.connect_to_on_mw_toggle_toolbar_action_visibility(
        [&](bool visible) { main_toolbar_toggles.push_back(visible); });
    make_tab(task_of({.mode = ExploreMode::LOAD, .toolbar_title = "Ignored"}));
    const int actions_before = app.window->main_toolbar->actions().size();

    tab->reset_toolbar_actions();

    EXPECT_EQ(app.window->main_toolbar->actions().size(), actions_before);
    EXPECT_EQ(tab->toolbar_title_action, nullptr);
    EXPECT_TRUE(tab->toolbar_title->isHidden());
    EXPECT_TRUE(main_toolbar_toggles.empty());
    for (QAction* action : tab->actions())
        EXPECT_TRUE(action->isVisible()) << action->objectName().toStdString();
}

TEST_F(ExploreTabTest, GainedFocusHidesTheSettingsAction)
{
    make_tab();
    app.window->action_settings->setVisible(true);
    tab->gained_focus();
    EXPECT_FALSE(app.window->action_settings->isVisible());
}
