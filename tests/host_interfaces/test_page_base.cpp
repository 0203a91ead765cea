// The tab base: two-phase construction, actions and menus, boxes and the status bar.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/page_base.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/test_app_state.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace {

// build() is called from ProbeTab's own constructor, after Tab's, so the overrides below are the
// ones that run. hooks records that actions are created before widgets.
class ProbeTab : public Tab {
public:
    explicit ProbeTab(AppState* state) : Tab({.tab_id = 7, .tab_name = "Probe", .runtime_hub = state})
    {
        build();
    }
    QStringList hooks;
    int triggered = 0;

protected:
    void _create_actions() override
    {
        hooks << "actions";
        // The menu action is created first; "act" names it as its menu_parent_name.
        create_action({.name = "probe_menu", .text = "Probe", .location = "main_menu"});
        create_action({.name = "act", .text = "Act", .icon = icons.reload_icon, .on_action = [this] { ++triggered; },
                       .tooltip = "Do it", .shortcut = "Ctrl+U", .menu_parent_name = "probe_menu"});
    }
    void _create_widgets() override { hooks << "widgets"; }
};

// Its _run does nothing; the tests only set op_result. The error_msg passed here is the text of
// the error box when the result has failed.
class DoneThread : public KRVThread {
public:
    DoneThread() : KRVThread({.error_msg = "Script failed"}) {}
    void _run() override {}
};

}  // namespace

TEST(TabTest, BuildRunsTheHooksAndActionsLandInTheirMenu)
{
    TestAppState app;
    ProbeTab tab(&app.state);
    EXPECT_EQ(tab.hooks, (QStringList{"actions", "widgets"}));
    // Right after build, the tab state is UNKNOWN and the tab uses the same signals object as the
    // app state.
    EXPECT_EQ(tab.state, TabState::UNKNOWN);
    EXPECT_EQ(&tab.signals, &app.state.signals);

    QAction* act = tab._find_action("act");
    ASSERT_TRUE(act);
    EXPECT_EQ(act->shortcut(), QKeySequence("Ctrl+U"));
    EXPECT_EQ(act->toolTip(), "Do it");
    QMenu* menu = tab.menu("probe_menu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().contains(act));
    EXPECT_TRUE(app.window->menuBar()->actions().contains(menu->menuAction()));
    act->trigger();
    EXPECT_EQ(tab.triggered, 1);
    EXPECT_EQ(tab._find_action("missing"), nullptr);

    // Hiding the tab's actions also hides the menu's own action in the menu bar.
    tab.change_actions_visibility(false);
    EXPECT_FALSE(act->isVisible());
    EXPECT_FALSE(menu->menuAction()->isVisible());
    // A single action can then be shown again on its own.
    tab._change_action_visibility(act, true);
    EXPECT_TRUE(act->isVisible());

    tab.set_mw_toolbar_settings_action_visibility(false);
    // This toggles the settings action that belongs to the main window, not to the tab.
    EXPECT_FALSE(app.window->action_settings->isVisible());
}

TEST(TabTest, BoxesStatusBarAndThreadOutcome)
{
    // ScopedPrompts records each box instead of showing it, so the three calls below can be
    // checked in order.
    ScopedPrompts prompts;
    TestAppState app;
    ProbeTab tab(&app.state);
    tab.popup_error("Please select a Cloud Node to use Jupyter Notebook", true);
    tab.show_status_bar("Starting to install mysql driver.");
    EXPECT_EQ(app.window->status_text(), "Starting to install mysql driver.");

    DoneThread ok;
    ok.op_result = korvanecore::OPResult::ok("Script finished");
    // A result made with ok shows an information box with the result's message. A failed one shows
    // an error box with the thread's error_msg, and its two arguments joined by a blank line as
    // details.
    tab.notify_thread_result(&ok);
    DoneThread failed;
    failed.op_result = korvanecore::OPResult::failed("exit 1", "line 3: no such file");
    tab.notify_thread_result(&failed);

    ASSERT_EQ(prompts->boxes.size(), 3u);
    EXPECT_EQ(prompts->boxes[0].msg, "Please select a Cloud Node to use Jupyter Notebook");
    EXPECT_TRUE(prompts->boxes[0].user_error);
    EXPECT_EQ(prompts->boxes[1].kind, "information");
    EXPECT_EQ(prompts->boxes[1].msg, "Script finished");
    EXPECT_EQ(prompts->boxes[2].kind, "error");
    EXPECT_EQ(prompts->boxes[2].msg, "Script failed");
    EXPECT_EQ(prompts->boxes[2].details, "exit 1\n\nline 3: no such file");
}

TEST(TabTest, FontSizeGrowsByFractions)
{
    QWidget widget;
    QFont font = widget.font();
    font.setPointSizeF(10);
    widget.setFont(font);
    // 0.75 is added to the point size, 10 + 0.75 = 10.75, not multiplied, which would give 7.5.
    Tab::change_font_size(&widget, 0.75);
    EXPECT_DOUBLE_EQ(widget.font().pointSizeF(), 10.75);
}
