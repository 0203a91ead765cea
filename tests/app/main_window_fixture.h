/*
 * Test base that gives each test a shown main window on temporary home and node folders, with
 * message boxes recorded. The global cloud configuration list is saved and emptied in the
 * constructor, and restored in the destructor only after the window is destroyed.
 */
#pragma once
// The application window on a temporary home and local test node, with message boxes recorded.

#include "app/scout_main_window.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"

#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() : home(home_dir.path())
    {
        _saved = korvanecore::core_conf_glbl.get_cloud_config_list();
        korvanecore::core_conf_glbl.set_cloud_config_list({});
    }
    ~MainWindowTest() override
    {
        // The window is reset first, so the saved list is put back only once the window is gone.
        window.reset();
        korvanecore::core_conf_glbl.set_cloud_config_list(_saved);
    }

    ScoutMainWindow& open_window()
    {
        window = std::make_unique<ScoutMainWindow>(ScoutMainWindowArgs{.node_root = node_root()});
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    QString node_root() const { return node_dir.path() + "/node"; }
    QString status() const { return window->statusBar()->currentMessage(); }

    // home is initialised from home_dir's path, and members are built in declaration order, so
    // home_dir must stay declared above home.
    QTemporaryDir home_dir;
    QTemporaryDir node_dir;
    ScopedHome home;
    ScopedPrompts prompts;
    std::unique_ptr<ScoutMainWindow> window;

private:
    std::vector<std::shared_ptr<korvanecore::CloudConf>> _saved;
};
