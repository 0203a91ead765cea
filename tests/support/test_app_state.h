#pragma once
// A ready-made application state for tests: scripted API manager behind the cloud manager, a
// main window with tool bar and status bar, and a thread manager of the test's choice.

#include "host_interfaces/runtime_hub.h"
#include "tests/support/inline_thread_manager.h"
#include "tests/support/scripted_api_manager.h"

#include "host_interfaces/page_base.h"

#include <memory>

class QAction;

class TestMainWindow : public KRVMainWindow {
public:
    QString status_text() const;
};

struct TestAppState {
    enum class Threads { REAL, INLINE, DEFERRED };
    explicit TestAppState(Threads threads = Threads::INLINE);
    ~TestAppState();

    AppState state;
    std::shared_ptr<ScriptedAPIManager> api = std::make_shared<ScriptedAPIManager>();
    std::unique_ptr<TestMainWindow> window;
    InlineThreadManager* inline_threads = nullptr;  // null with real threads

    // Sets a ready node (a plain CloudNode with this instance id) and fires the change event.
    std::shared_ptr<korvanecore::CloudNode> set_node(const QString& instance_id = "node-1");
    void clear_node();

    AppState* operator->() { return &state; }
};
