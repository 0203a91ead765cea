// SQLite previews within the node's bounds: SQLite's own functions answer as in its shell (its
// length limit untouched), the memory SQLite allocates for a preview stops at a bound of its
// own, no value or row past the answer's cap is copied (each refused in words that say what was
// too large, with little memory), and a preview's temporary files stop at their bound with a
// text that says so, while sorts below it keep working.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_refusal_texts.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "host_interfaces/local_node/sqlite_temp_files.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/peak_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <malloc.h>

#include <algorithm>
#include <stdexcept>

using namespace local_node;

namespace {

constexpr qint64 MB = 1024 * 1024;

class SqliteBoundsTest : public TestDatabaseFixture {
protected:
    // The outcome of a sample of `query`: its CSV text, or the text of what it threw.
    QString preview(const QString& query, qint64 cap = CsvSampler::MAX_SAMPLE_BYTES,
                    SamplingMethod method = SamplingMethod::TOP,
                    int time_limit_seconds = ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS,
                    std::optional<qint64> max_query_memory = std::nullopt)
    {
        try {
            ReadOnlySqlSession session(target, time_limit_seconds);
            const auto [statement, error] = single_sql_statement(query, flavour());
            if (error)
                return *error;
            return QString::fromUtf8(
                SqlSampler(cap, SqlSampler::DEFAULT_COUNT_BUDGET, max_query_memory).sample(session, *statement, method, 1000).csv);
        } catch (const std::length_error& e) {
            return "length_error: " + QString::fromUtf8(e.what());
        } catch (const SqlError& e) {
            return QString::fromUtf8(e.what());
        } catch (const NotPreviewableError& e) {
            return QString::fromUtf8(e.what());
        }
    }
};

// "\x" and 2 * 0.75 MB hex digits: one value of 1.5 MB of CSV, three make more than 4 MB.
const QString THREE_ROWS_OF_A_MEGABYTE_AND_A_HALF =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
    "SELECT x, zeroblob(786432) AS b FROM c";

TEST_P(SqliteBoundsTest, NoValuePastTheCapIsCopiedAndEachRefusalSaysWhatWasTooLarge)
{
    constexpr qint64 CAP = 4 * MB;  // SQLite's memory for the preview: 14 MB
    const QString rows = "length_error: " + sample_past_cap_text(CAP);
    const QString row = "length_error: " + row_past_cap_text(CAP);
    const QString value = "length_error: " + value_past_cap_text(CAP);
    const QString query = query_memory_text(SqlSampler::query_memory_for(CAP));
    ASSERT_EQ(preview(THREE_ROWS_OF_A_MEGABYTE_AND_A_HALF, CAP, SamplingMethod::ALL).toStdString(), rows.toStdString());
    const QString texts = create_table("texts", "t TEXT");
    const QString odd_texts = create_table("odd_texts", "t TEXT");  // not UTF-8: read as bytes, in hex
    exec({"INSERT INTO " + texts + " VALUES (printf('%.*c', 5000000, 'x'))",
          "INSERT INTO " + odd_texts + " VALUES (CAST(x'ff' || zeroblob(2500000) AS TEXT))"});
    PeakMemory peak;
    ASSERT_TRUE(peak.reset()) << "the peak memory of the process cannot be measured";
    // Large blocks from the system and back to it when freed, so the resident size follows them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    struct Case {
        QString query;
        SamplingMethod method;
        QString refusal;
        // pages read or rows written before the refusal: memory the sanitizers' allocators keep
        // once freed (and ThreadSanitizer shadows)
        bool holds_memory = false;
    };
    const Case cases[] = {
        // past the memory SQLite may have for the preview: refused before SQLite allocates it,
        // whatever the number of rows asked for
        {"SELECT zeroblob(999999999) AS b", SamplingMethod::TOP, query},
        {"SELECT randomblob(64000000) AS b", SamplingMethod::TOP, query},
        {"SELECT 1 AS a UNION ALL SELECT zeroblob(64000000)", SamplingMethod::BOTTOM, query},
        {"SELECT hex(zeroblob(40000000)) AS t", SamplingMethod::RANDOM, query},
        // within it, but the value's hex cannot fit the cap: refused before it is copied
        {"SELECT zeroblob(3000000) AS b", SamplingMethod::ALL, value},
        {"SELECT 1 AS a, t FROM " + texts, SamplingMethod::TOP, value, true},
        {"SELECT t FROM " + odd_texts, SamplingMethod::TOP, value, true},
        // each value's hex within the cap, the row's not
        {"SELECT zeroblob(1500000) AS a, zeroblob(1500000) AS b", SamplingMethod::TOP, row},
        // each row within the cap, the last past the room the rows before it left: refused
        // before that row's text is copied; fewer rows would do
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
         "SELECT printf('%.*c', CASE WHEN x < 1000 THEN 3000 ELSE 3000000 END, 'x') AS t FROM c",
         SamplingMethod::ALL, rows, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        ASSERT_TRUE(peak.reset());
        EXPECT_EQ(preview(c.query, CAP, c.method).toStdString(), c.refusal.toStdString());
        // SQLite may hold the row's values up to its bound; no copy of ours and no hex text of
        // them is made.
        if (!c.holds_memory || PeakMemory::FIGURES_HOLD) {
            EXPECT_LT(peak.growth(), 4 * CAP);
        }
    }
    // At the node's own cap the 1 GB value is refused at once, before SQLite allocates it.
    ASSERT_TRUE(peak.reset());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(preview("SELECT zeroblob(999999999)").toStdString(),
              "The query needs more than 896 MB of memory on the local test node (its bound for one preview), however "
              "few rows are asked for");
    EXPECT_LT(clock.elapsed(), 2000);
    if (PeakMemory::FIGURES_HOLD) {
        EXPECT_LT(peak.growth(), 64 * MB);
    }
}

TEST_P(SqliteBoundsTest, ValuesWithinTheCapStillPreview)
{
    const QStringList csv = preview("SELECT length(printf('%.*c', 3000000, 'x')) AS n, zeroblob(3) AS b, "
                                    "printf('%.*c', 1000000, 'y') AS t", 4 * MB)
                                .split('\n');
    ASSERT_EQ(csv.size(), 3) << csv.join('\n').left(200).toStdString();
    EXPECT_TRUE(csv[1] == "3000000,\\x000000," + QString(1000000, 'y')) << csv[1].left(40).toStdString();
}

// SQLite's own length limit stands, so its functions answer as in its shell, also where a value
// in the middle of the query is larger than the answer's cap.
TEST_P(SqliteBoundsTest, FunctionsAnswerAsInSqlitesShellWithValuesPastTheCapInTheMiddle)
{
    const QString halves = create_table("halves", "a TEXT, b TEXT");
    exec({"INSERT INTO " + halves + " VALUES (printf('%.*c', 150000000, 'x'), printf('%.*c', 150000000, 'y'))"});
    struct Case {
        QString query;
        QString answer;
    };
    const Case cases[] = {
        {"SELECT length(printf('%.*c', 300000000, 'x')) AS n", "300000000"},
        {"SELECT typeof(printf('%.*c', 300000000, 'x')) AS n", "text"},
        {"SELECT length(format('%.*c', 300000000, 'x')) AS n", "300000000"},
        {"SELECT length(hex(zeroblob(150000000))) AS n", "300000000"},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) "
         "SELECT length(group_concat(printf('%.*c', 1000000, 'x'), '')) AS n FROM c",
         "300000000"},
        {"SELECT length(a || b) AS n FROM " + halves, "300000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(preview(c.query).toStdString(), ("n\n" + c.answer + "\n").toStdString());
    }
}

// Values each within the cap, a row of them past the memory SQLite may have for the preview:
// refused at that bound, in its words (fewer rows would not help), having held no more.
TEST_P(SqliteBoundsTest, ARowPastTheMemoryBoundIsRefusedWithinIt)
{
    constexpr qint64 BOUND = 64 * MB;
    QStringList values;
    for (int i = 1; i <= 8; ++i)
        values << QStringLiteral("randomblob(17000000) AS b%1").arg(i);  // 34 MB of hex each
    PeakMemory peak;
    ASSERT_TRUE(peak.reset());
    EXPECT_EQ(preview("SELECT " + values.join(", "), CsvSampler::MAX_SAMPLE_BYTES, SamplingMethod::TOP,
                      ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS, BOUND)
                  .toStdString(),
              "The query needs more than 64 MB of memory on the local test node (its bound for one preview), however "
              "few rows are asked for");
    if (PeakMemory::FIGURES_HOLD) {
        EXPECT_LT(peak.growth(), BOUND + 24 * MB) << peak.growth() / MB << " MB";
    }
}

// A journal that another program left beside the file (its transaction unfinished) is hot: a
// read-only preview cannot roll it back and says so, leaving the file and the journal as they are.
TEST_P(SqliteBoundsTest, AHotJournalIsToldAndLeftAsItIs)
{
    const QString table = create_table("pages", "v BLOB");
    exec({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
          "INSERT INTO " + table + " SELECT randomblob(1000) FROM c",
          "PRAGMA cache_size = 10", "BEGIN", "UPDATE " + table + " SET v = randomblob(1000)"});
    // The changes spilled past the small cache into the file, the old pages into the journal.
    const QString hot = dir.filePath("hot.db");
    ASSERT_TRUE(QFile::copy(target.database + "-journal", hot + "-journal"));
    ASSERT_TRUE(QFile::copy(target.database, hot));
    exec({"ROLLBACK"});
    const auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray file = bytes(hot);
    const QByteArray journal = bytes(hot + "-journal");
    ASSERT_FALSE(journal.isEmpty());
    target.database = hot;
    EXPECT_EQ(preview("SELECT count(*) AS n FROM " + table).toStdString(),
              "Another program left a transaction unfinished in this database (its journal is still beside the file), "
              "and a read-only preview cannot roll it back; open the database once in a program that may write to it, "
              "which rolls the transaction back");
    EXPECT_TRUE(bytes(hot) == file);
    EXPECT_TRUE(bytes(hot + "-journal") == journal);
}

// SqliteTempFiles' bound, lowered for the test, in force while the test runs.
class ScopedTempBound {
public:
    explicit ScopedTempBound(qint64 bytes) { SqliteTempFiles::set_max_bytes(bytes); }
    ~ScopedTempBound() { SqliteTempFiles::set_max_bytes(_saved); }

private:
    qint64 _saved = SqliteTempFiles::max_bytes();
};

TEST_P(SqliteBoundsTest, TemporaryFilesStopAtTheirBoundAndSortsBelowItWork)
{
    // About 6 MB to sort: past SQLite's memory for a sort, so it goes to temporary files.
    const QString sorted =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) "
        "SELECT x FROM c ORDER BY randomblob(200) || x";
    const QString unbounded =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, randomblob(200) FROM c ORDER BY random()";
    const QString refusal =
        "The query needs more than %1 of temporary files on the local test node (its bound for one preview: %1, or a "
        "tenth of the free space when that is less); preview a query that sorts or groups fewer rows";
    {
        ScopedTempBound bound(32 * MB);
        const QString csv = preview(sorted, CsvSampler::MAX_SAMPLE_BYTES, SamplingMethod::ALL);
        std::vector<qint64> ids = ids_in_csv(csv);
        ASSERT_EQ(ids.size(), 30000u) << csv.left(200).toStdString();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, id_range(1, 30000));

        // Refused at the bound, long before a time limit of 20 s (it writes about 150 MB a second).
        // All rows: SQLite sorts for a LIMIT in memory, keeping only the rows it is to give.
        EXPECT_EQ(preview(unbounded, CsvSampler::MAX_SAMPLE_BYTES, SamplingMethod::ALL, 20), refusal.arg("32 MB"));
    }
    {
        // The same sort past a bound below it is refused: it did go to temporary files.
        ScopedTempBound bound(1 * MB);
        EXPECT_EQ(preview(sorted, CsvSampler::MAX_SAMPLE_BYTES, SamplingMethod::ALL), refusal.arg("1 MB"));
    }
}

// The first rows of a DISTINCT come at once; counting them all needs every row in a temporary
// table. A count stopped at the bound gives up as one past its time does: the sample stands and
// the total is a lower bound.
TEST_P(SqliteBoundsTest, ACountStoppedAtTheBoundLeavesALowerBound)
{
    ScopedTempBound bound(1 * MB);
    ReadOnlySqlSession session(target);
    const auto [statement, error] = single_sql_statement(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
        "SELECT DISTINCT x, randomblob(100) AS r FROM c",
        flavour());
    ASSERT_TRUE(statement);
    const SqlSample sample = SqlSampler().sample(session, *statement, SamplingMethod::TOP, 10);
    EXPECT_EQ(ids_in_csv(QString::fromUtf8(sample.csv)), id_range(1, 10));
    EXPECT_TRUE(sample.rows_at_least);
    EXPECT_EQ(sample.stats.total_rows, 11);
}

// The file is opened by a URI (through the VFS of its session): characters that mean something
// in a URI stay part of its name, and a missing file is still not created.
TEST_P(SqliteBoundsTest, AFileWhoseNameHoldsUriCharactersOpens)
{
    const QString odd = dir.filePath(QString::fromUtf8("a?b=1#c%20d & \xC3\xA9.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "odd-name-writer");
        db.setDatabaseName(odd);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE t (v TEXT)");
        QSqlQuery(db).exec("INSERT INTO t VALUES ('found')");
        db.close();
    }
    QSqlDatabase::removeDatabase("odd-name-writer");
    target.database = odd;
    EXPECT_EQ(preview("SELECT v FROM t"), "v\nfound\n");
    target.database = odd + "-missing";
    EXPECT_EQ(preview("SELECT 1"), "unable to open database file");
    EXPECT_FALSE(QFile::exists(target.database));
}

INSTANTIATE_TEST_SUITE_P(Databases, SqliteBoundsTest, ::testing::Values(SqlFlavour::SQLITE), flavour_test_name);

}  // namespace
