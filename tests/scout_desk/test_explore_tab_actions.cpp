// The Explore menu: its actions, their shortcuts, and which of them each kind offers.

#include "tests/scout_desk/explore_tab_fixture.h"

#include "tests/support/scripted_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <map>

using korvanecore::KRVConn;

namespace {

// The seven actions whose visibility depends on the chosen kind. Reload is left out because the
// kind switch is expected never to touch it, as the visibility tests below check.
const QStringList SEVEN = {"copy", "paste", "upload", "download", "run_script", "new_folder", "install_driver"};

}  // namespace

// The menu must be in the window's menu bar. Each entry is then checked against a table whose row
// order must match menu->actions() index for index: name, text, tooltip, shortcut and icon.
TEST_F(ExploreTabTest, ExploreMenuHoldsTheEightActions)
{
    make_tab();
    QMenu* menu = tab->menu("explore_menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Explore");
    EXPECT_TRUE(app.window->menuBar()->actions().contains(menu->menuAction()));

    const IconRegistry& icons = tab->icons;
    // Icons are compared by QIcon::cacheKey, so a row matches only when the action carries the
    // registry's own icon or a shallow copy of it. That is why Copy and Paste both expect
    // copy_icon's key.
    const struct {
        QString name, text, tooltip, shortcut;
        qint64 icon;
    } rows[] = {
        {"reload", "Reload", "Reload", "", icons.reload_icon.cacheKey()},
        {"copy", "Copy", "Copy selected files and folders", "", icons.copy_icon.cacheKey()},
        {"paste", "Paste", "Paste selected files and folders", "", icons.copy_icon.cacheKey()},
        {"upload", "Upload", "Upload to this target", "Ctrl+U", icons.upload_icon.cacheKey()},
        {"download", "Download", "Download this item(s)", "Ctrl+D", icons.download_icon.cacheKey()},
        {"run_script", "Run Script", "Run this script on node", "Ctrl+R", icons.run_script_icon.cacheKey()},
        {"new_folder", "New Folder", "Add new folder", "Ctrl+N", icons.new_folder_icon.cacheKey()},
        {"install_driver", "Install Driver", "Install Driver on Node", "Ctrl+I", icons.install_driver_icon.cacheKey()},
    };
    const QList<QAction*> in_menu = menu->actions();
    // Asserting the count first stops the indexed loop from reading past the end of in_menu when
    // entries are missing.
    ASSERT_EQ(in_menu.size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        QAction* action = in_menu[i];
        // The menu entry must be the same object _find_action returns for that name, so lookups by
        // name and the menu never disagree.
        EXPECT_EQ(action, tab->_find_action(rows[i].name));
        EXPECT_EQ(action->text(), rows[i].text);
        EXPECT_EQ(action->toolTip(), rows[i].tooltip);
        // An empty shortcut string gives an empty QKeySequence, so the rows for Reload, Copy and
        // Paste require that no shortcut is bound.
        EXPECT_EQ(action->shortcut(), QKeySequence(rows[i].shortcut));
        EXPECT_EQ(action->icon().cacheKey(), rows[i].icon);
    }
    // The public name constants must equal the literal strings the other tests pass to
    // _find_action.
    EXPECT_EQ(ExploreTab::ACTION_NAME_UPLOAD, "upload");
    EXPECT_EQ(ExploreTab::ACTION_NAME_DOWNLOAD, "download");
    EXPECT_EQ(ExploreTab::ACTION_NAME_RUN_SCRIPT, "run_script");
    EXPECT_EQ(ExploreTab::ACTION_NAME_NEW_FOLDER, "new_folder");
    EXPECT_EQ(ExploreTab::ACTION_NAME_INSTALL_DRIVER, "install_driver");
    EXPECT_EQ(ExploreTab::ACTION_NAME_COPY, "copy");
    EXPECT_EQ(ExploreTab::ACTION_NAME_PASTE, "paste");
}

TEST_F(ExploreTabTest, ActionsOfferedPerKindInALoadTask)
{
    // Offered actions among the seven, per kind; Reload is never touched.
    const QStringList files = {"copy", "paste", "new_folder"};
    // Expected visible set per kind. Every name in SEVEN that is missing from a kind's list must
    // be hidden, so SQLITE and CUSTOM_DB expect all seven hidden.
    const std::map<KRVConn, QStringList> offered = {
        {KRVConn::LOCAL_FILE, files},
        {KRVConn::NODE_FILE, files + QStringList{"upload", "download", "run_script"}},
        {KRVConn::S3, files + QStringList{"upload", "download"}},
        {KRVConn::REDSHIFT, {"install_driver"}},
        {KRVConn::ATHENA, {"install_driver"}},
        {KRVConn::SNOWFLAKE, {"install_driver"}},
        {KRVConn::HIVE_HADOOP, {"install_driver"}},
        {KRVConn::POSTGRESQL, {"install_driver"}},
        {KRVConn::MYSQL, {"install_driver"}},
        {KRVConn::SQLITE, {}},
        {KRVConn::MSSQL, {"install_driver"}},
        {KRVConn::ORACLE, {"install_driver"}},
        {KRVConn::ELASTIC_SEARCH, {"install_driver"}},
        {KRVConn::AWS_ELASTIC_SEARCH, {"install_driver"}},
        {KRVConn::CUSTOM_DB, {}},
    };
    // Fails fast when a registry kind has no row here; otherwise offered.at would throw inside the
    // loop.
    ASSERT_EQ(offered.size(), registry_order().size());
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    // Reload is hidden once before the loop, so each iteration can check that switching kinds
    // never shows it again.
    tab->_find_action("reload")->setVisible(false);
    for (KRVConn kind : registry_order()) {
        SCOPED_TRACE(korvanecore::krv_conn_name(kind).toStdString());
        // From the opposite state, so that every action must be set by the switch.
        for (const QString& name : SEVEN)
            tab->_find_action(name)->setVisible(!offered.at(kind).contains(name));
        // Selecting the kind in the list runs the visibility rule. Because every action was first
        // set to the inverse of its expected state, any action the rule skips keeps the wrong
        // value and fails the check below.
        pick(kind);
        for (const QString& name : SEVEN)
            EXPECT_EQ(tab->_find_action(name)->isVisible(), offered.at(kind).contains(name)) << name.toStdString();
        // Reload keeps the value set before the loop, whatever kind is picked.
        EXPECT_FALSE(tab->_find_action("reload")->isVisible());
        // Running the rule again changes nothing.
        tab->_change_actions_visibility();
        for (const QString& name : SEVEN)
            EXPECT_EQ(tab->_find_action(name)->isVisible(), offered.at(kind).contains(name)) << name.toStdString();
    }
}

TEST_F(ExploreTabTest, SaveAndPathTasksOrNoExplorerLeaveTheActionsAlone)
{
    // In save and select-path tasks neither picking NODE_FILE nor gained_focus may change
    // visibility. The starting state, with only install_driver shown, is the opposite of what
    // NODE_FILE offers, so any application of the rule would show up.
    for (ExploreMode mode : {ExploreMode::SAVE, ExploreMode::SELECT_PATH}) {
        SCOPED_TRACE(static_cast<int>(mode));
        make_tab(task_of({.mode = mode}));
        for (const QString& name : SEVEN)
            tab->_find_action(name)->setVisible(name == "install_driver");
        pick(KRVConn::NODE_FILE);
        tab->gained_focus();
        for (const QString& name : SEVEN)
            EXPECT_EQ(tab->_find_action(name)->isVisible(), name == "install_driver") << name.toStdString();
    }
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    // A load task with no active explorer: _change_actions_visibility must leave the hand-set
    // state alone. Run_script alone visible matches no kind's row.
    app->active_conn_explorer = nullptr;
    for (const QString& name : SEVEN)
        tab->_find_action(name)->setVisible(name == "run_script");
    tab->_change_actions_visibility();
    for (const QString& name : SEVEN)
        EXPECT_EQ(tab->_find_action(name)->isVisible(), name == "run_script") << name.toStdString();
}

TEST_F(ExploreTabTest, SwitchingBackAndForthReversesEveryAction)
{
    make_tab();
    // NODE_FILE and REDSHIFT offer disjoint sets that together cover all seven, so each switch
    // between them has to flip every action.
    pick(KRVConn::NODE_FILE);
    pick(KRVConn::REDSHIFT);
    for (const QString& name : SEVEN)
        EXPECT_EQ(tab->_find_action(name)->isVisible(), name == "install_driver") << name.toStdString();
    pick(KRVConn::NODE_FILE);
    for (const QString& name : SEVEN)
        EXPECT_EQ(tab->_find_action(name)->isVisible(), name != "install_driver") << name.toStdString();
}

TEST_F(ExploreTabTest, ShortcutsReachTheirHandlers)
{
    // While it lives, dialogs->calls records the text dialogs opened, so the test can check that
    // none were opened.
    ScopedDialogs dialogs;
    make_tab();
    // Window shortcuts fire only in the active window. The tab is placed in a shown, active main
    // window before any key is sent.
    app.window->setCentralWidget(tab->tab_widget);
    app.window->show();
    QApplication::setActiveWindow(app.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.window.get()));

    // New Folder on node files without a ready node asks for a node and nothing else.
    pick(KRVConn::NODE_FILE);
    // Boxes from setup are cleared so the count below holds only what the Ctrl+N press raised.
    prompts->boxes.clear();
    QTest::keyClick(app.window.get(), Qt::Key_N, Qt::ControlModifier);
    auto questions = prompts->of_kind("question");
    // Exactly one question box, and no text dialog, is the expected response when no node is
    // ready.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Cloud node needed");
    EXPECT_TRUE(dialogs->calls.empty());

    // The other shortcuts are bound to the Explore actions (their handlers come later).
    for (const QString& name : {QString("upload"), QString("download"), QString("run_script")}) {
        // Each action gets its own counter, connected before the key is sent, so only the
        // shortcut's trigger is counted.
        int triggered = 0;
        QObject::connect(tab->_find_action(name), &QAction::triggered, [&] { ++triggered; });
        // The key sequence is read from the action itself, so the test follows the binding rather
        // than a hard-coded key.
        QTest::keySequence(app.window.get(), tab->_find_action(name)->shortcut());
        EXPECT_EQ(triggered, 1) << name.toStdString();
    }
    app.window->hide();
}

TEST_F(ExploreTabTest, NewFolderRunsTheTreeExplorersDialogue)
{
    ScopedDialogs dialogs;
    // One queued answer for the next text dialog: the name "reports", accepted with Ok.
    dialogs->text_answers.push_back({.text = "reports", .ok = true});
    make_tab();
    // No explorer on show: nothing.
    tab->_find_action("new_folder")->trigger();
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(dialogs->calls.empty());

    // A ready node plus the S3 explorer, whose fake tree is given "/data" as the path the dialog
    // label and the new folder are built from.
    app.set_node();
    pick(KRVConn::S3);
    static_cast<FakeTreeExplorer*>(explorer(KRVConn::S3))->give_tree("/data");
    // The log is cleared so that contains() below sees only calls made by this trigger.
    log->clear();
    tab->_find_action("new_folder")->trigger();

    EXPECT_TRUE(prompts->of_kind("question").empty());
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, "Create new folder");
    // The label adds a trailing slash to the tree path. The created folder joins that path and the
    // answered name: "/data" + "/" + "reports" gives /data/reports.
    EXPECT_EQ(dialogs->calls[0].label, "Create New Folder under : \n /data/");
    EXPECT_TRUE(log->contains("FakeS3.create_folder /data/reports"));
}
