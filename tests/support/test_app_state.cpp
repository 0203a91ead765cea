/*
 * Builds an application state around a test main window and the shared scripted API manager, and
 * lets a test select or clear the ready cloud node with the change signal fired. With REAL,
 * thread_manager stays as AppState sets it; INLINE and DEFERRED install an InlineThreadManager in
 * IMMEDIATE or DEFERRED mode.
 */
#include "tests/support/test_app_state.h"

#include <QAction>
#include <QStatusBar>
#include <QToolBar>

using namespace korvanecore;

QString TestMainWindow::status_text() const
{
    return statusBar()->currentMessage();
}

TestAppState::TestAppState(Threads threads) : window(std::make_unique<TestMainWindow>())
{
    if (threads != Threads::REAL) {
        auto manager = std::make_shared<InlineThreadManager>(
            threads == Threads::INLINE ? InlineThreadManager::Mode::IMMEDIATE : InlineThreadManager::Mode::DEFERRED);
        inline_threads = manager.get();
        state.thread_manager = manager;
    }
    state.cloud_manager = std::make_shared<CloudManager>();
    // Every API manager that the cloud manager asks for is this one shared `api`, so replies
    // queued on it reach every request.
    state.cloud_manager->api_manager_factory = [api = api] { return api; };
    state.main_window = window.get();
    state.toolbar = window->main_toolbar;
    state.last_used_folder = "/tmp";
}

TestAppState::~TestAppState() = default;

std::shared_ptr<CloudNode> TestAppState::set_node(const QString& instance_id)
{
    auto node = std::make_shared<CloudNode>(instance_id, instance_id, true);
    state.set_current_ready_node(node);
    state.signals.on_selected_cloud_node_changed();
    return node;
}

void TestAppState::clear_node()
{
    state.set_current_ready_node(nullptr);
    state.signals.on_selected_cloud_node_changed();
}
