// The short form of an explore result that the status bar shows.

#include "app/result_summary.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "scout_base/explore_result.h"

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// Sets both sample sizes; the expected summaries show sample_size_app, so 10000 gives "Top 10,000
// rows" rather than the 50,000 of sample_size.
std::shared_ptr<ConnConf> with_rows(std::shared_ptr<ConnConf> conf, std::optional<qint64> rows)
{
    conf->sample_size_app = rows;
    conf->sample_size = 50000;
    conf->sampling_method = "TOP";
    return conf;
}

// Builds an empty config of a relational kind with a query, a table or neither. With a query the
// summary says "query" and never its text; with only a table it names the table.
std::shared_ptr<ConnConf> database(KRVConn kind, std::optional<QString> query, std::optional<QString> table)
{
    auto conf = relational_conn_conf_class(kind)->make_empty();
    conf->sql_query = std::move(query);
    conf->target_table_name = std::move(table);
    return conf;
}

// Comparing as std::string makes a failing case print both texts in full.
TEST(ResultSummary, KindPathAndRows)
{
    // Long enough to be shortened: the summary keeps its first 19 and last 40 characters around an
    // ellipsis (U+2026).
    const QString long_path = "/home/ann/projects/2024/quarterly-reports/regional/north-east/raw-exports/sales.csv";
    struct Case {
        const char* name;
        ExploreResult result;
        QString summary;
    };
    // Among the cases, 1 row takes the singular "row" while 0 takes "rows", and a config with no
    // sampling set adds no row part. A PandasEngConf on a source that asks no sampling gives the
    // default of 1,000.
    const Case cases[] = {
        {"local file", ExploreResult({.conn_conf = with_rows(std::make_shared<LocalFileConnConf>("/data/a.csv"), 10000)}),
         "Explore result: Local Files, /data/a.csv, Top 10,000 rows"},
        {"node file", ExploreResult({.conn_conf = with_rows(std::make_shared<NodeFileConnConf>("/home/ubuntu/b.csv"), 1)}),
         "Explore result: Cloud Node Files, /home/ubuntu/b.csv, Top 1 row"},
        {"no rows carried", ExploreResult({.conn_conf = std::make_shared<NodeFileConnConf>("/home/ubuntu/out.csv")}),
         "Explore result: Cloud Node Files, /home/ubuntu/out.csv"},
        {"all rows", ExploreResult({.conn_conf = [] {
             // ALL gives "all rows" with no count, although 11000 rows were set.
             auto conf = with_rows(std::make_shared<LocalFileConnConf>("/d/big.csv"), 11000);
             conf->sampling_method = "ALL";
             return conf;
         }()}),
         "Explore result: Local Files, /d/big.csv, all rows"},
        {"zero rows", ExploreResult({.conn_conf = with_rows(std::make_shared<LocalFileConnConf>("/d/e.csv"), 0)}),
         "Explore result: Local Files, /d/e.csv, Top 0 rows"},
        {"S3 key", ExploreResult({.conn_conf = with_rows(std::make_shared<S3ConnConf>(S3ConnConf::Args{
                                                              .aws_secret_access_key = "secret",
                                                              .s3_bucket = "bucket",
                                                              .s3_keys = QStringList{"k/q1.csv"}}),
                                                          250)}),
         "Explore result: S3, bucket/k/q1.csv, Top 250 rows"},
        {"database query", ExploreResult({.conn_conf = with_rows(database(KRVConn::POSTGRESQL, "SELECT *\nFROM t", {}), 3200000)}),
         "Explore result: PostgreSQL, query, Top 3,200,000 rows"},
        {"database table", ExploreResult({.conn_conf = database(KRVConn::SQLITE, std::nullopt, "sales")}),
         "Explore result: SQLite, sales"},
        // A load of a source never previewed asks no sampling and reads the default.
        {"database query never previewed",
         ExploreResult({.conn_conf = database(KRVConn::POSTGRESQL, "SELECT 1", {}),
                        .eng_conf = std::make_shared<PandasEngConf>()}),
         "Explore result: PostgreSQL, query, Top 1,000 rows"},
        {"file never previewed", ExploreResult({.conn_conf = std::make_shared<NodeFileConnConf>("/home/ubuntu/b.csv"),
                                                .eng_conf = std::make_shared<PandasEngConf>()}),
         "Explore result: Cloud Node Files, /home/ubuntu/b.csv, Top 1,000 rows"},
        {"long path", ExploreResult({.conn_conf = std::make_shared<LocalFileConnConf>(long_path)}),
         "Explore result: Local Files, " + long_path.left(19) + QChar(0x2026) + long_path.right(40)},
        {"control characters in a path",
         ExploreResult({.conn_conf = std::make_shared<LocalFileConnConf>("/a\nb  \x1b[31mc.csv")}),
         "Explore result: Local Files, /a\\u000ab  \\u001b[31mc.csv"},
        {"control characters cut from a long path",
         ExploreResult({.conn_conf = std::make_shared<LocalFileConnConf>("/\x1b" + long_path + "\t")}),
         "Explore result: Local Files, /\\u001b" + long_path.left(17) + QChar(0x2026) + long_path.right(39) +
             "\\u0009"},
        // The sampling as asked, not the rows a source turns out to have.
        {"quick load: the node's rows", ExploreResult({.conn_conf = [] {
             // No sample_size_app here, so the summary falls back to sample_size with TOP: "Top
             // 50,000 rows".
             auto conf = std::make_shared<NodeFileConnConf>("/home/ubuntu/c.csv");
             conf->sampling_method = "TOP";
             conf->sample_size = 50000;
             return conf;
         }()}),
         "Explore result: Cloud Node Files, /home/ubuntu/c.csv, Top 50,000 rows"},
        {"each technique", ExploreResult({.conn_conf = [] {
             // A count of 10^12 is grouped by thousands, and the method name is shown as given.
             auto conf = with_rows(std::make_shared<NodeFileConnConf>("/home/ubuntu/c.csv"), 1000000000000);
             conf->sampling_method = "Random";
             return conf;
         }()}),
         "Explore result: Cloud Node Files, /home/ubuntu/c.csv, Random 1,000,000,000,000 rows"},
        {"bottom, in capitals", ExploreResult({.conn_conf = [] {
             // An all-capitals BOTTOM is shown as "Bottom".
             auto conf = with_rows(std::make_shared<NodeFileConnConf>("/home/ubuntu/c.csv"), 6);
             conf->sampling_method = "BOTTOM";
             return conf;
         }()}),
         "Explore result: Cloud Node Files, /home/ubuntu/c.csv, Bottom 6 rows"},
        {"cancelled", ExploreResult({.cancelled = true}), "Explore result: cancelled"},
        {"no configuration", ExploreResult(), "Explore result: None"},
    };
    // The last two cases show that a cancelled result and a result with no configuration need no
    // conn_conf.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResultSummary::of(c.result).toStdString(), c.summary.toStdString());
    }
}

}  // namespace
