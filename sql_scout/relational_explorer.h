#pragma once
// The base of the database explorers: the connection box with the form generated from the
// kind's configuration class, the "SQL Query" box with the sample query, the configuration
// built from both, the preview of the query and the connection test.
//
// Everything here runs on the user-interface thread; only the connection test's body runs on
// its own worker thread (TestRelationalConnThread), started with start() and reporting back
// through _on_test_connection_finished.
//
// One query preview is outstanding at a time: while it runs the status bar says so (again when
// the kind comes back on show), and a new Run Query supersedes it: the node is asked to cancel it
// (its statement ends on its server) and its late answer is dropped. A successful answer's note
// (a total that is an estimate or a lower bound) goes to the status bar while the kind is on show.
//
// Ok loads what is on show: an edit of the query text or of any connection field ends the
// preview (its rows go, the sampling's rows go back to the default) and supersedes a query
// still running, so that Ok loads the edited text with the default rows, never with the rows
// chosen for another text.

#include "scout_base/i_explore_connections.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CollapsibleBox;
class QObject;
class RelationalWidget;
class SQLQueryWidget;
class TestRelationalConnThread;

class RelationalExplorer : public IExploreConnections {
public:
    RelationalExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                       std::shared_ptr<PreviewManager> preview_manager,
                       std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                       std::shared_ptr<ExploreTask> explore_task, const korvanecore::ConnConfClass& conn_conf_class);
    ~RelationalExplorer() override;

    QString class_name() const override { return "RelationalExplorer"; }

    // Builds both boxes once (hidden nothing, shown nothing); the display name must be resolved.
    void create_widgets_and_event_handlers() override;
    // The sample query; an absent argument takes the default of the object's own class
    // (here "table1" and 1000 rows).
    virtual QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                                   std::optional<int> total_rows = std::nullopt) const;
    // Shows the boxes as the task's mode asks, building them first when needed.
    void display() override;
    // Hides the preview panel and collapses and hides whichever box exists.
    void hide() override;
    void refresh_ui() override {}
    void reload() override {}
    void show_ui() override {}
    void display_default_data() override {}
    void on_preview_ready(const std::optional<QString>&, qint64) override {}

    // Status bar text while a query preview is outstanding.
    static constexpr const char* QUERY_RUNNING_STATUS = "Running the query...";

    // "Run Query": previews the query through the node's worker.
    void _on_run_query();
    // Builds and validates a configuration from the form and the editor; a valid one replaces
    // conn_conf and gives (absent, absent), else (visible field name, error text). Needs the
    // built form.
    std::pair<std::optional<QString>, std::optional<QString>> update_conn_conf();
    // "Test connection": disables the button and starts a test on the node's worker; the button
    // comes back whenever the test cannot start or has ended.
    void _on_test_connection();
    // Completion of the test (user-interface thread): shows the outcome, drops the thread and
    // enables the button, whatever happens.
    void _on_test_connection_finished();

    const korvanecore::ConnConfClass* conn_conf_class;
    std::shared_ptr<korvanecore::RelationalConnConf> conn_conf;
    CollapsibleBox* widget_box = nullptr;
    RelationalWidget* widget = nullptr;
    CollapsibleBox* sql_query_widget_box = nullptr;
    SQLQueryWidget* sql_query_widget = nullptr;
    QVBoxLayout* sql_query_v_layout = nullptr;
    TestRelationalConnThread* test_relational_conn_thread = nullptr;

    // The local time of a save's default table name.
    std::function<QDateTime()> current_time = [] { return QDateTime::currentDateTime(); };

protected:
    // The body of every database kind's get_conn_conf: (conn_conf, absent), or (null, message)
    // after showing the message in an error box.
    ConnConfResult _get_conn_conf_from_form();
    bool _shows_conn_conf_errors() const override { return true; }
    void _on_preview_started(PreviewThread* thread) override;
    // A Run Query that starts no preview leaves the last preview and its sampling alone.
    void _on_preview_not_started() override;
    // Drops the answer of a superseded query; otherwise ends the outstanding state and shows
    // the answer as the base does, with its note in the status bar.
    void _on_api_get_preview_data(PreviewThread* thread) override;

private:
    // The query text or a connection field changed: the preview on show (and one under way)
    // no longer belongs to the source.
    void _on_source_edited();
    void _guarded_source_edited();

    // Context of the button connections: they end with this explorer.
    std::unique_ptr<QObject> _connections;
    // The query preview whose answer is awaited (compared, never dereferenced), or null, and
    // the id of its request.
    const PreviewThread* _outstanding_query = nullptr;
    QString _outstanding_request_id;
};
