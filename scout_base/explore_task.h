/*
 * Declares the three modes the Explore tab can be opened in, and the task that describes one
 * opening: its mode, optional tab, completion handler, file-type filter, connection-type choices,
 * and button and toolbar texts. Args mirrors the constructor's parameters so callers name only
 * what they set; both routes end in the same checked constructor.
 */
#pragma once
// What the Explore tab is opened for, and the request that opens it.

#include "host_interfaces/korvanecore/basics.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class ExploreResult;

// The values start at 1, so a zero-initialised ExploreMode matches none of them.
enum class ExploreMode {
    LOAD = 1,
    SAVE = 2,
    SELECT_PATH = 3,
};

class ExploreTask {
public:
    using CompleteHandler = std::function<void(ExploreTask&, ExploreResult&)>;
    using ConnList = std::vector<korvanecore::KRVConn>;

    struct Args {
        ExploreMode mode;
        std::optional<int> tab_id;
        CompleteHandler task_complete_handler;
        std::optional<QStringList> allowed_file_type_list;
        std::optional<ConnList> enabled_conn_type_list;
        std::optional<ConnList> disabled_conn_type_list;
        std::optional<korvanecore::KRVConn> default_conn_type;
        // This is the same default as the constructor's, so Args and the parameter list agree when
        // the text is left unset.
        QString ok_button_text = "Load";
        QString toolbar_title;
        QString tag;
    };

    // Throws AssertionError when both kind lists are non-empty.
    explicit ExploreTask(Args args);
    explicit ExploreTask(ExploreMode mode, std::optional<int> tab_id = std::nullopt,
                         CompleteHandler task_complete_handler = {},
                         std::optional<QStringList> allowed_file_type_list = std::nullopt,
                         std::optional<ConnList> enabled_conn_type_list = std::nullopt,
                         std::optional<ConnList> disabled_conn_type_list = std::nullopt,
                         std::optional<korvanecore::KRVConn> default_conn_type = std::nullopt,
                         QString ok_button_text = "Load", QString toolbar_title = {}, QString tag = {});

    ExploreMode mode;
    std::optional<int> tab_id;
    CompleteHandler task_complete_handler;  // empty: absent
    std::optional<QStringList> allowed_file_type_list;
    std::optional<ConnList> enabled_conn_type_list;
    std::optional<ConnList> disabled_conn_type_list;
    std::optional<korvanecore::KRVConn> default_conn_type;
    QString ok_button_text;
    QString toolbar_title;
    QString tag;
};
