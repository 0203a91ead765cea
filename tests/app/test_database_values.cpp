// A table of awkward values per database, through the local test node into the preview's table
// and a loaded worksheet's: text keeps its zeros, decimals and integers beyond 64 bits keep every
// digit, text that looks like a number stays text, NaN and Infinity stay floats; an empty text
// is not NULL.

#include "app/load_reader.h"
#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/korvanecore/rpc_base_relational.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "scout_base/preview_thread.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/frame_cells.h"

#include <QFileInfo>

#include <cmath>
#include <vector>

using namespace korvanecore;
using local_node::SqlFlavour;

namespace {

using ColumnType = DataFrame::ColumnType;

using namespace frame_cells;

const char* const DECIMAL_30 = "12345678901234567890.0123456789";
const char* const UNSIGNED_BIGINT_MAX = "18446744073709551615";

struct ValueTable {
    QString columns;            // of the table, after "id INTEGER, "
    QString rows;               // VALUES of ids 1, 2, 3
    std::vector<ColumnType> types;  // of code, amount, big, t, f
    std::vector<std::vector<QVariant>> cells;
};

// code: text with leading zeros; amount: a 30-digit decimal; big: the largest integer the
// database holds; t: text that reads as a number; f: floats with NaN and Infinity where the
// database has them.
ValueTable value_table(SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE:
        // SQLite's exact decimals are text; its integers are 64-bit; a real overflows to Inf and
        // NaN is stored as NULL.
        return {"code TEXT, amount TEXT, big INTEGER, t TEXT, f REAL",
                "(1, '00123', '12345678901234567890.0123456789', 9223372036854775807, '1e3', 9e999), "
                "(2, '007', '-0.0000000001', -9223372036854775808, 'NaN', -9e999), "
                "(3, NULL, NULL, 0, 'Infinity', 1.5)",
                {ColumnType::String, ColumnType::String, ColumnType::Integer, ColumnType::String, ColumnType::Double},
                {{S("00123"), S(DECIMAL_30), I(9223372036854775807LL), S("1e3"), D(HUGE_VAL)},
                 {S("007"), S("-0.0000000001"), I(-9223372036854775807LL - 1), S("NaN"), D(-HUGE_VAL)},
                 {NA, NA, I(0), S("Infinity"), D(1.5)}}};
    case SqlFlavour::POSTGRESQL:
        return {"code VARCHAR(10), amount NUMERIC(30,10), big NUMERIC(20,0), t TEXT, f DOUBLE PRECISION",
                "(1, '00123', 12345678901234567890.0123456789, 18446744073709551615, '1e3', 'NaN'), "
                "(2, '007', -0.0000000001, 0, 'NaN', 'Infinity'), "
                "(3, NULL, 'NaN', NULL, 'Infinity', '-Infinity')",
                {ColumnType::String, ColumnType::Decimal, ColumnType::Decimal, ColumnType::String, ColumnType::Double},
                {{S("00123"), S(DECIMAL_30), S(UNSIGNED_BIGINT_MAX), S("1e3"), D(std::nan(""))},
                 {S("007"), S("-0.0000000001"), S("0"), S("NaN"), D(HUGE_VAL)},
                 {NA, S("NaN"), NA, S("Infinity"), D(-HUGE_VAL)}}};
    case SqlFlavour::MYSQL:
        // MariaDB stores no NaN or Infinity.
        return {"code VARCHAR(10), amount DECIMAL(30,10), big BIGINT UNSIGNED, t TEXT, f DOUBLE",
                "(1, '00123', 12345678901234567890.0123456789, 18446744073709551615, '1e3', 1.5), "
                "(2, '007', -0.0000000001, 0, 'NaN', -2.5e300), "
                "(3, NULL, NULL, NULL, 'Infinity', NULL)",
                {ColumnType::String, ColumnType::Decimal, ColumnType::Decimal, ColumnType::String, ColumnType::Double},
                {{S("00123"), S(DECIMAL_30), S(UNSIGNED_BIGINT_MAX), S("1e3"), D(1.5)},
                 {S("007"), S("-0.0000000001"), S("0"), S("NaN"), D(-2.5e300)},
                 {NA, NA, NA, S("Infinity"), NA}}};
    }
    return {};
}

class DatabaseValuesTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        node = std::make_shared<LocalTestCloudNode>(QFileInfo(dir.path()).canonicalFilePath());
    }

    std::shared_ptr<RelationalConnConf> conf(const QString& query) const
    {
        auto c = node_conf(query);
        c->sampling_method = "Top";
        c->sample_size = 1000;
        c->sample_size_app = 1000;
        return c;
    }

    // The preview's table of `query`, through a worker of the node's own; null when it failed.
    std::shared_ptr<DataFrame> preview_of(const std::shared_ptr<RelationalConnConf>& query)
    {
        const auto worker = api->create_worker(node);
        EXPECT_TRUE(worker.op_result.success);
        auto df = PreviewThread::read_preview_df(api->get_response(PreviewRequest{.conn_conf = query->clone()}, worker.client));
        api->kill_worker(node, worker.worker_id);
        return df;
    }

    std::shared_ptr<local_node::LocalTestNodeAPIManager> api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    std::shared_ptr<LocalTestCloudNode> node;
};

// What the table view of a frame shows, cell by cell.
std::vector<std::vector<QString>> shown(const std::shared_ptr<DataFrame>& df)
{
    KRVTM model({.df = df});
    std::vector<std::vector<QString>> out;
    for (int r = 0; r < model.rowCount(); ++r) {
        out.emplace_back();
        for (int c = 0; c < model.columnCount(); ++c)
            out.back().push_back(model.data(model.index(r, c)).toString());
    }
    return out;
}

TEST_P(DatabaseValuesTest, TheWorksheetAndThePreviewKeepTheDatabasesValues)
{
    const ValueTable expected = value_table(flavour());
    const QString table = create_table("awkward", "id INTEGER, " + expected.columns);
    exec({"INSERT INTO " + table + " VALUES " + expected.rows});
    const auto query = conf("SELECT code, amount, big, t, f FROM " + table + " ORDER BY id");

    // Loaded into a worksheet.
    const LoadReadResult loaded = LoadReader(api).read(query, node);
    ASSERT_EQ(loaded.error, std::nullopt) << loaded.error->toStdString();
    const DataFrame& df = *loaded.df;
    ASSERT_EQ(df.column_names(), (QStringList{"code", "amount", "big", "t", "f"}));
    ASSERT_EQ(df.row_count(), 3);
    for (int c = 0; c < 5; ++c) {
        SCOPED_TRACE(df.column_names()[c].toStdString());
        EXPECT_EQ(df.column_type(c), expected.types[c]);
        for (int r = 0; r < 3; ++r)
            EXPECT_TRUE(same_cell(df.cell(r, c), expected.cells[r][c])) << "row " << r + 1;
    }

    // The preview of the same query shows the same table.
    const auto preview = preview_of(query);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(*preview == df);
    EXPECT_EQ(shown(preview), shown(loaded.df));
}

TEST_P(DatabaseValuesTest, AnEmptyTextAndNullShowApartInTheWorksheetAndThePreview)
{
    const QString table = create_table("blanks", "id INTEGER, v VARCHAR(5)");
    exec({"INSERT INTO " + table + " VALUES (1, ''), (2, NULL), (3, 'x')"});
    const auto query = conf("SELECT v FROM " + table + " ORDER BY id");
    const std::vector<std::vector<QString>> expected = {{KRVTM::EMPTY_TEXT}, {""}, {"x"}};

    const LoadReadResult loaded = LoadReader(api).read(query, node);
    ASSERT_EQ(loaded.error, std::nullopt) << loaded.error->toStdString();
    EXPECT_FALSE(loaded.df->is_missing(0, 0));
    EXPECT_TRUE(loaded.df->is_missing(1, 0));
    EXPECT_EQ(shown(loaded.df), expected);

    const auto preview = preview_of(query);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(*preview == *loaded.df);
    EXPECT_EQ(shown(preview), expected);
}

// A float's sign is kept as psql shows it: -0 (MariaDB and SQLite write no negative zero).
TEST_P(DatabaseValuesTest, ANegativeZeroKeepsItsSign)
{
    if (flavour() != SqlFlavour::POSTGRESQL)
        return;
    const auto query = conf("SELECT '-0'::float8 AS f, 1.5::float8 AS g");
    const std::vector<std::vector<QString>> expected = {{"-0", "1.5"}};

    const LoadReadResult loaded = LoadReader(api).read(query, node);
    ASSERT_EQ(loaded.error, std::nullopt) << loaded.error->toStdString();
    EXPECT_EQ(loaded.df->column_type(0), ColumnType::Double);
    EXPECT_EQ(shown(loaded.df), expected);

    const auto preview = preview_of(query);
    ASSERT_TRUE(preview);
    EXPECT_EQ(shown(preview), expected);
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseValuesTest, SCOUT_ALL_FLAVOURS);

// MariaDB's max_allowed_packet limits no stored value the server sends: a BLOB of 0.6 times it
// (whose hex text is larger than it) and a text of 1.1 times it arrive whole in the worksheet and
// the preview. The server's limit is lowered for the test, which runs alone (RUN_SERIAL).
class DatabaseServerPacketLimitTest : public DatabaseValuesTest {};

TEST_P(DatabaseServerPacketLimitTest, ValuesPastTheServersLimitArriveWhole)
{
    constexpr int LIMIT = 1024 * 1024;
    const QString table = create_table("big", "id INTEGER, b LONGBLOB, t LONGTEXT CHARACTER SET utf8mb4");
    exec({QStringLiteral("INSERT INTO %1 VALUES (1, REPEAT(x'a5', %2), REPEAT('x', %3))")
              .arg(table)
              .arg(LIMIT * 6 / 10)
              .arg(LIMIT * 11 / 10)});
    set_server_packet_limit(LIMIT);
    const auto query = conf("SELECT b, t FROM " + table);
    const QStringList expected = {"\\x" + QString("a5").repeated(LIMIT * 6 / 10), QString("x").repeated(LIMIT * 11 / 10)};

    const LoadReadResult loaded = LoadReader(api).read(query, node);
    ASSERT_EQ(loaded.error, std::nullopt) << loaded.error->toStdString();
    ASSERT_EQ(loaded.df->row_count(), 1);
    for (int c = 0; c < 2; ++c) {
        const QVariant cell = loaded.df->cell(0, c);
        EXPECT_TRUE(cell.userType() == QMetaType::QString && cell.toString() == expected[c])
            << "column " << c << ": " << cell.toString().size() << " characters";
    }

    const auto preview = preview_of(query);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(*preview == *loaded.df);
}

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseServerPacketLimitTest, ::testing::Values(SqlFlavour::MYSQL), flavour_test_name);

}  // namespace
