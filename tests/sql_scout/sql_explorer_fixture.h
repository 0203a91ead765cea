#pragma once
// Database explorers inside a stand-in Explore tab, against the scripted API manager.

#include "fold_box/collapsible_box.h"
#include "host_interfaces/common_widgets.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_manager.h"
#include "sql_scout/database_explorers.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "sql_scout/test_relational_conn_thread.h"
#include "tests/sql_scout/sql_test_conf_classes.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/test_app_state.h"
#include "tests/support/wait_for.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

struct SqlExplorerTest : ::testing::Test {
    // An explorer of class T on the stand-in tab, with its display name resolved as the tab does.
    template <typename T>
    std::unique_ptr<T> make()
    {
        auto explorer = std::make_unique<T>(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        explorer->get_name();
        return explorer;
    }

    // Builds the panels and fills the form by field name.
    template <typename T>
    std::unique_ptr<T> make_built(const QMap<QString, QString>& fields = {}, std::optional<QString> query = std::nullopt)
    {
        auto explorer = make<T>();
        // The widgets must exist before fill, because edit_of searches dynamic_field_line_edits.
        explorer->create_widgets_and_event_handlers();
        fill(*explorer, fields);
        // Any present query, including "", is written into the editor; only nullopt leaves it
        // untouched.
        if (query)
            explorer->sql_query_widget->sql_query_text_edit->setPlainText(*query);
        return explorer;
    }

    static QLineEdit* edit_of(RelationalExplorer& explorer, const QString& field_name)
    {
        // The first edit whose "field_name" property matches is returned, or nullptr if none does.
        for (QLineEdit* edit : explorer.widget->ui->dynamic_field_line_edits)
            if (edit->property("field_name").toString() == field_name)
                return edit;
        return nullptr;
    }

    static void fill(RelationalExplorer& explorer, const QMap<QString, QString>& fields)
    {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QLineEdit* edit = edit_of(explorer, it.key());
            // An ASSERT inside this void helper returns only from fill, leaving the later fields
            // empty; the test itself carries on.
            ASSERT_TRUE(edit) << it.key().toStdString();
            edit->setText(it.value());
        }
    }

    // A null, hidden or collapsed box counts as not shown.
    static bool shown(const CollapsibleBox* box) { return box && !box->isHidden() && box->toggle_button->isChecked(); }
    bool preview_shown() const { return shown(tab.preview_manager->widget_box); }

    TestAppState app{TestAppState::Threads::INLINE};
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    LogCapture log;
    std::shared_ptr<ExploreTask> task = std::make_shared<ExploreTask>(ExploreMode::LOAD, 3);
};

// A valid SQLite form.
inline const QMap<QString, QString> SQLITE_FORM = {{"db_file_path", "/home/ubuntu/databases/sample.db"}};
