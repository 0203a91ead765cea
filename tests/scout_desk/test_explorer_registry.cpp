// The explorer classes built into the application, in the fixed order of the kinds.

#include "scout_base/explore_task.h"
#include "scout_desk/explorer_registry.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/test_app_state.h"

#include <gtest/gtest.h>

using korvanecore::KRVConn;

// Walks the standard registry and requires each entry to stand at or after the place of the one
// before it in fixed_order, so entries may be absent but never reordered or unknown; each created
// explorer must report its entry's class name and the kind of that place.
TEST(ExplorerRegistryTest, StandardRegistryFollowsTheFixedOrderOfTheKinds)
{
    const std::vector<std::pair<QString, KRVConn>> fixed_order = {
        {"LocalFileExplorer", KRVConn::LOCAL_FILE},
        {"NodeFileExplorer", KRVConn::NODE_FILE},
        {"S3Explorer", KRVConn::S3},
        {"RedshiftExplorer", KRVConn::REDSHIFT},
        {"AthenaExplorer", KRVConn::ATHENA},
        {"SnowflakeExplorer", KRVConn::SNOWFLAKE},
        {"HiveHadoopExplorer", KRVConn::HIVE_HADOOP},
        {"PostgreSQLExplorer", KRVConn::POSTGRESQL},
        {"MYSQLExplorer", KRVConn::MYSQL},
        {"SqLiteExplorer", KRVConn::SQLITE},
        {"MSSQLExplorer", KRVConn::MSSQL},
        {"OracleExplorer", KRVConn::ORACLE},
        {"ElasticSearchExplorer", KRVConn::ELASTIC_SEARCH},
        {"AWSElasticSearchExplorer", KRVConn::AWS_ELASTIC_SEARCH},
        {"CustomExplorer", KRVConn::CUSTOM_DB},
    };
    TestAppState app;
    FilesTabStandIn tab(&app.state);
    const auto task = std::make_shared<ExploreTask>(ExploreMode::LOAD);

    // Every entry stands at its place in the fixed order; the database kinds are all there.
    size_t next = 0;
    int databases = 0;
    for (const auto& entry : ExplorerRegistry::standard().entries) {
        SCOPED_TRACE(entry.class_name.toStdString());
        // next only moves forward, so an entry listed earlier than its predecessor runs off the
        // end and fails the assertion below.
        while (next < fixed_order.size() && fixed_order[next].first != entry.class_name)
            ++next;
        ASSERT_LT(next, fixed_order.size()) << "out of order or unknown";
        const auto explorer = entry.create(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        ASSERT_TRUE(explorer);
        EXPECT_EQ(explorer->class_name(), entry.class_name);
        EXPECT_EQ(explorer->conn_type, fixed_order[next].second);
        // Places 0 to 2 are the file kinds; counting places 3 onward and expecting 12 requires
        // every database kind in fixed_order to be present.
        if (next >= 3)
            ++databases;
    }
    EXPECT_EQ(databases, 12);
}
