#pragma once
// The explorer classes the Explore tab builds, in the order of its kind list.

#include "scout_base/i_explore_connections.h"

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class AppState;
class ExploreTask;
class PreviewManager;
class QVBoxLayout;
class QWidget;

class ExplorerRegistry {
public:
    // Builds one explorer from the six constructor arguments every explorer takes. A factory
    // that gives null stands for a class that is not an explorer.
    using Factory = std::function<std::unique_ptr<IExploreConnections>(
        QWidget* parent_widget, QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
        std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
        std::shared_ptr<ExploreTask> explore_task)>;

    struct Entry {
        QString class_name;
        Factory create;
    };

    template <typename T>
    ExplorerRegistry& add(const QString& class_name)
    {
        static_assert(std::is_base_of_v<IExploreConnections, T>, "doesn't implement IExploreConnections");
        entries.push_back({class_name, [](QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                          std::shared_ptr<PreviewManager> preview_manager,
                                          std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                          std::shared_ptr<ExploreTask> explore_task) {
                               return std::unique_ptr<IExploreConnections>(
                                   std::make_unique<T>(parent_widget, parent_v_layout, std::move(preview_manager),
                                                       std::move(rpc_hub), runtime_hub, std::move(explore_task)));
                           }});
        return *this;
    }

    ExplorerRegistry& add(const QString& class_name, Factory create)
    {
        entries.push_back({class_name, std::move(create)});
        return *this;
    }

    // The explorer classes built into the application, in the fixed order of the kinds:
    // local files, node files, S3, Redshift, Athena, Snowflake, Hive/Hadoop, PostgreSQL, MySQL,
    // SQLite, MS SQL, Oracle, Elasticsearch, AWS Elasticsearch, custom database.
    static ExplorerRegistry standard();

    std::vector<Entry> entries;
};
