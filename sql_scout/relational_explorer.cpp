/*
 * Implements the explorer behaviour shared by every database kind: it builds the connection form
 * and the SQL Query box once, shows them as the task's load or save mode asks, turns the form into
 * a validated configuration and tracks one outstanding query preview. Edits to the query or to any
 * generated field go to _on_source_edited, which cancels the outstanding request and drops the
 * preview rows. _on_preview_started records each new preview and cancels the one it supersedes,
 * and _on_api_get_preview_data accepts only the recorded one. The connection test gets its
 * configuration through get_conn_conf, hands a clone to a worker and regains control in
 * _on_test_connection_finished, which frees the worker and restores the button.
 */
#include "sql_scout/relational_explorer.h"

#include "fold_box/collapsible_box.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/common_widgets.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/preview_thread.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_manager.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sample_sql.h"
#include "sql_scout/sql_query_widget.h"
#include "sql_scout/test_relational_conn_thread.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

using korvanecore::OPResult;

// conn_conf starts as the class's empty configuration so the form can be generated from its fields
// before anything is typed; _connections is the context object of every lambda below that captures
// this, so destroying it with the explorer disconnects them.
RelationalExplorer::RelationalExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                       std::shared_ptr<PreviewManager> preview_manager,
                                       std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                       std::shared_ptr<ExploreTask> explore_task,
                                       const korvanecore::ConnConfClass& conn_conf_class)
    : IExploreConnections(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub), runtime_hub,
                          std::move(explore_task)),
      conn_conf_class(&conn_conf_class),
      conn_conf(conn_conf_class.make_empty()),
      _connections(std::make_unique<QObject>())
{
}

RelationalExplorer::~RelationalExplorer()
{
    // A test still running outlives the explorer: it reports to no one and deletes itself. Its
    // connection attempt may block for as long as the server keeps silent: it is not waited for,
    // and should the application end meanwhile, it ends without its exit handlers.
    if (auto* thread = test_relational_conn_thread) {
        // Cleared before abandoning because the callback captures this and would otherwise run
        // against a destroyed explorer.
        thread->on_finished = {};
        ThreadManager::abandon(thread);
    }
}

void RelationalExplorer::create_widgets_and_event_handlers()
{
    // A second call finds widget_box set and returns, so neither the boxes nor the signal
    // connections are ever duplicated.
    if (widget_box)
        return;
    // The connection box title is built from get_name(), so the name must be resolved before the
    // first build.
    KRV_ASSERT(name && !name->isEmpty(), "");

    widget_box = new CollapsibleBox(parent_widget, get_name() + " Connection");
    // The form gets conn_conf only to enumerate the class's fields; update_conn_conf later
    // replaces conn_conf without touching the form.
    widget = new RelationalWidget(parent_widget, conn_conf);
    widget_box->setContentLayout(widget->layout());
    // The form's widgets now live in the box; the empty form must not cover the tab.
    widget->hide();
    // Indexes 0 and 1 keep the connection box above the query box at the top of the tab; the query
    // box alone gets stretch 1 and so takes the spare height.
    parent_v_layout->insertWidget(0, widget_box, 0, Qt::AlignTop);

    sql_query_widget_box = new CollapsibleBox(parent_widget, "SQL Query");
    sql_query_widget = new SQLQueryWidget(parent_widget, conn_conf, explore_task);
    sql_query_widget->setObjectName("sql_query_widget");
    // Filled before the textChanged connection below exists, so placing the sample text does not
    // count as a source edit.
    sql_query_widget->sql_query_text_edit->setPlainText(get_sample_sql());
    sql_query_v_layout = new QVBoxLayout();
    sql_query_v_layout->setObjectName("navigate_v_layout");
    sql_query_v_layout->setContentsMargins(15, 5, 10, 0);
    sql_query_v_layout->addWidget(sql_query_widget);
    sql_query_widget_box->setContentLayout(sql_query_v_layout);
    parent_v_layout->insertWidget(1, sql_query_widget_box, 1, Qt::AlignTop);

    // What is on show is what Ok loads: an edit of the query or of any field ends its preview.
    QObject::connect(sql_query_widget->sql_query_text_edit, &QPlainTextEdit::textChanged, _connections.get(),
                     [this] { _guarded_source_edited(); });
    // Only the generated field edits are watched; the destination-table edit is not, so renaming
    // the target leaves the preview on show.
    for (QLineEdit* edit : widget->ui->dynamic_field_line_edits)
        QObject::connect(edit, &QLineEdit::textChanged, _connections.get(), [this] { _guarded_source_edited(); });
    QObject::connect(widget->ui->test_connection_button, &QPushButton::clicked, _connections.get(),
                     [this] { _on_test_connection(); });
    // As with the edit handler, an exception from the run is logged here and never leaves the Qt
    // signal handler.
    QObject::connect(sql_query_widget->run_query_button, &QPushButton::clicked, _connections.get(), [this] {
        try {
            _on_run_query();
        } catch (...) {
            logger.error("Exception occurred while running the query of " + class_name(), true);
        }
    });
}

QString RelationalExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int> total_rows) const
{
    return sample_sql::lower_case_limit(table_name.value_or("table1"), total_rows.value_or(1000));
}

void RelationalExplorer::display()
{
    KRV_ASSERT(explore_task, "display() needs an explore task");
    // display() may be the first call, so the boxes are built on demand.
    if (!widget_box)
        create_widgets_and_event_handlers();
    widget_box->setVisible(true);
    widget_box->expand_layout();

    // LOAD shows the query box and hides the destination row, SAVE does the reverse; any other
    // mode shows the connection box and leaves the rest as it was.
    if (explore_task->mode == ExploreMode::LOAD) {
        sql_query_widget_box->setVisible(true);
        sql_query_widget_box->expand_layout();
        widget->ui->target_table_label->setVisible(false);
        widget->ui->target_table_line_edit->setVisible(false);
        if (_outstanding_query)
            _show_status(QUERY_RUNNING_STATUS);  // withdrawn while another kind was on show
    } else if (explore_task->mode == ExploreMode::SAVE) {
        sql_query_widget_box->setVisible(false);
        widget->ui->target_table_label->setVisible(true);
        widget->ui->target_table_line_edit->setVisible(true);
        // The pattern gives two-digit year, month, day, then hour, minute and second, and each
        // display in SAVE mode overwrites whatever name was typed.
        const QString time_tag = current_time().toString("yyMMdd_HHmmss");
        widget->ui->target_table_line_edit->setText("table_" + time_tag);
    }
}

void RelationalExplorer::_on_preview_not_started()
{
    // The box said why; the last preview and its sampling stay as they were.
}

void RelationalExplorer::hide()
{
    preview_manager->hide();
    // Either box is still null if nothing was built yet; a null box is skipped.
    for (CollapsibleBox* box : {widget_box, sql_query_widget_box}) {
        if (!box)
            continue;
        box->collapse_layout();
        box->setVisible(false);
    }
}

void RelationalExplorer::_guarded_source_edited()
{
    try {
        _on_source_edited();
    } catch (...) {
        logger.error("Exception occurred while dropping the preview of " + class_name(), true);
    }
}

void RelationalExplorer::_on_source_edited()
{
    if (_outstanding_query) {
        // Its answer belongs to the text before the edit.
        if (rpc_hub)
            rpc_hub->cancel_request(_outstanding_request_id);
        // Once this pointer is null, a late answer fails the identity check in
        // _on_api_get_preview_data and is dropped.
        _outstanding_query = nullptr;
        _outstanding_request_id.clear();
        withdraw_status();
    }
    // The panel is shared: another kind's preview on show stays.
    if (runtime_hub->active_conn_explorer == this)
        _drop_preview_rows();
}

void RelationalExplorer::_on_run_query()
{
    // The text is only logged here; the preview itself is started by the base's get_preview_data.
    logger.debug("Query: " + sql_query_widget->sql_query_text_edit->toPlainText());
    get_preview_data();
}

void RelationalExplorer::_on_preview_started(PreviewThread* thread)
{
    // The query this one supersedes stops on its server now, not at its time limit.
    if (_outstanding_query && rpc_hub)
        rpc_hub->cancel_request(_outstanding_request_id);
    // Only the newest preview is remembered, with its request id for a later cancel.
    _outstanding_query = thread;
    _outstanding_request_id = thread->request_id;
    _show_status(QUERY_RUNNING_STATUS);
}

void RelationalExplorer::_on_api_get_preview_data(PreviewThread* thread)
{
    // For example, runs A then B: B's start cancels A's request and records B, so A's answer
    // arrives with thread != _outstanding_query and is discarded.
    if (thread != _outstanding_query) {
        logger.debug("A later query superseded this one. Its preview will not be shown");
        return;
    }
    // Cleared and withdrawn before the base shows the rows, so the running status is gone even if
    // that call throws.
    _outstanding_query = nullptr;
    withdraw_status();
    IExploreConnections::_on_api_get_preview_data(thread);
    // The rows are on show (the base drops them elsewhere); so is what the node noted about them.
    const auto& response = thread->preview_response;
    // The note shows only on the Explore tab, only while this explorer is the active one, and only
    // for a successful answer with a non-empty message.
    if (runtime_hub->active_tab_id == AppDef::TAB_ID_EXPLORE && runtime_hub->active_conn_explorer == this && response &&
        response->op_result.success && !response->op_result.msg.value_or(QString()).isEmpty())
        _show_status(*response->op_result.msg);
}

std::pair<std::optional<QString>, std::optional<QString>> RelationalExplorer::update_conn_conf()
{
    KRV_ASSERT(widget && sql_query_widget, "The connection form is not built yet");
    // Values are keyed by each edit's field_name property, set when the form was generated.
    QMap<QString, QString> fields;
    for (QLineEdit* edit : widget->ui->dynamic_field_line_edits)
        fields.insert(edit->property("field_name").toString(), edit->text());
    const QString query = sql_query_widget->sql_query_text_edit->toPlainText();

    // Built with validation bypassed and then validated explicitly, so the failing field and its
    // error come back as values.
    auto new_conf = conn_conf_class->make({.bypass_validation = true, .sql_query = query, .fields = fields});
    const auto [field, error] = new_conf->validate(false);

    // Falls back to the raw field name when the field has no ui_map or an empty visible name; a
    // field host with visible name Host reports Host.
    std::optional<QString> visible_name = field;
    if (field) {
        for (const auto& description : conn_conf->conf_class().fields()) {
            if (description.name != *field || !description.ui_map)
                continue;
            if (!description.ui_map->visible_name.isEmpty())
                visible_name = description.ui_map->visible_name;
            break;
        }
    }

    // An empty edit leaves target_table_name as make() set it; the value is kept only if the
    // configuration below proves valid.
    const QString target_table = widget->ui->target_table_line_edit->text();
    if (!target_table.isEmpty())
        new_conf->target_table_name = target_table;

    // A present but empty error counts as valid, and conn_conf is replaced.
    if (error && !error->isEmpty())
        return {visible_name, error};
    // Replaced only on success, so after an invalid form the previous configuration stays in
    // place.
    conn_conf = std::move(new_conf);
    return {std::nullopt, std::nullopt};
}

ConnConfResult RelationalExplorer::_get_conn_conf_from_form()
{
    const auto [visible_name, error] = update_conn_conf();
    if (error && !error->isEmpty()) {
        // validate() names a field with every error; a nameless one still gets a readable text.
        const QString message = visible_name ? *visible_name + " field is not valid.\nError: " + *error
                                             : "The connection is not valid.\nError: " + *error;
        // For example, visible name Port and error text X give "Port field is not valid." followed
        // by "Error: X" on the next line.
        prompts.error(message, {.user_error = true});
        return {nullptr, message};
    }
    return {conn_conf, std::nullopt};
}

void RelationalExplorer::_on_test_connection()
{
    logger.debug("Testing connection for " + name.value_or(QString()));
    QPushButton* button = widget->ui->test_connection_button;
    // Disabled first so repeated clicks cannot start a second test; every early return and the
    // catch enable it again, and a started test leaves that to _on_test_connection_finished.
    button->setEnabled(false);
    TestRelationalConnThread* thread = nullptr;
    try {
        const auto [conf, error] = get_conn_conf();
        // get_conn_conf already showed the error box, so this path only restores the button.
        if (error && !error->isEmpty()) {
            button->setEnabled(true);
            return;
        }
        if (!conf)
            throw std::logic_error("get_conn_conf gave no configuration");
        const auto socket_link = get_explore_webs_client();
        if (!socket_link) {
            button->setEnabled(true);
            return;
        }
        // The worker sends its own copy; conn_conf stays with this thread.
        thread = new TestRelationalConnThread(parent_widget, runtime_hub, rpc_hub, socket_link, conf->clone(),
                                              [this] { _on_test_connection_finished(); });
        // Recorded before launch so the completion handler and the destructor can find the worker.
        test_relational_conn_thread = thread;
        thread->launch();
    } catch (...) {
        logger.error("Exception occurred while starting the connection test of " + class_name(), true);
        // Deleted only if it never started; a running or finished worker is left to its own
        // completion path.
        if (thread && !thread->isRunning() && !thread->isFinished()) {
            delete thread;
            test_relational_conn_thread = nullptr;
        }
        button->setEnabled(true);
    }
}

void RelationalExplorer::_on_test_connection_finished()
{
    TestRelationalConnThread* thread = test_relational_conn_thread;
    try {
        // A missing worker or result reads as a failure with a fixed message, so every finished
        // test produces a box.
        const OPResult result = thread && thread->op_result
                                    ? *thread->op_result
                                    : OPResult::failed("The connection test ended without an answer.");
        if (result.success)
            prompts.information("Connection Successful.");
        else
            prompts.error("Connection error.\n" + result.msg.value_or(QString()),
                          {.details = "\n" + result.details.value_or(QString()), .user_error = true});
    } catch (...) {
        logger.error("Exception occurred while showing the connection test of " + class_name(), true);
    }
    // Outside the try, so the pointer is cleared, the worker scheduled for deletion and the button
    // enabled even if showing the outcome threw.
    test_relational_conn_thread = nullptr;
    if (thread)
        thread->deleteLater();
    if (widget)
        widget->ui->test_connection_button->setEnabled(true);
}
