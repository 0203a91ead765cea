// SQLite previews within the node's bounds: no value or row past the answer's cap is made or
// copied (refused at once, in the cap's words, with little memory), and a preview's temporary
// files stop at their bound with a text that says so, while sorts below it keep working.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "host_interfaces/local_node/sqlite_temp_files.h"
#include "tests/local_node/test_databases.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <malloc.h>

#include <algorithm>
#include <stdexcept>

using namespace local_node;

namespace {

constexpr qint64 MB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_FIGURES_HOLD = false;
#else
constexpr bool MEMORY_FIGURES_HOLD = true;
#endif

// A size from /proc/self/status in KiB ("VmHWM": the peak resident memory, "VmRSS": the current).
qint64 status_kib(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak resident memory back to the current size.
bool reset_peak()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

class SqliteBoundsTest : public TestDatabaseFixture {
protected:
    // The outcome of a sample of `query`: its CSV text, or the text of what it threw.
    QString preview(const QString& query, qint64 cap = CsvSampler::MAX_SAMPLE_BYTES,
                    SamplingMethod method = SamplingMethod::TOP,
                    int time_limit_seconds = ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS)
    {
        try {
            ReadOnlySqlSession session(target, time_limit_seconds);
            const auto [statement, error] = single_sql_statement(query, flavour());
            if (error)
                return *error;
            return QString::fromUtf8(SqlSampler(cap).sample(session, *statement, method, 1000).csv);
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

TEST_P(SqliteBoundsTest, NoValuePastTheCapIsMadeOrCopied)
{
    // The sampler's own refusal of a sample past a 4 MB cap, made of rows that are each small.
    const QString cap_text = preview(THREE_ROWS_OF_A_MEGABYTE_AND_A_HALF, 4 * MB, SamplingMethod::ALL);
    ASSERT_TRUE(cap_text.startsWith("length_error: The sample would be larger than 4 MB")) << cap_text.toStdString();
    ASSERT_TRUE(reset_peak()) << "the peak memory of the process cannot be measured";
    // Large blocks from the system and back to it when freed, so the resident size follows them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    struct Case {
        QString query;
        qint64 cap;
        SamplingMethod method;
        // rows written before the refusal: memory the sanitizers' allocators keep once freed
        bool rows_before = false;
    };
    const Case cases[] = {
        // past SQLite's length limit: refused before SQLite allocates it
        {"SELECT zeroblob(999999999) AS b", 4 * MB, SamplingMethod::TOP},
        {"SELECT randomblob(64000000) AS b", 4 * MB, SamplingMethod::TOP},
        {"SELECT 1 AS a UNION ALL SELECT zeroblob(64000000)", 4 * MB, SamplingMethod::BOTTOM},
        {"SELECT hex(zeroblob(40000000)) AS t", 4 * MB, SamplingMethod::RANDOM},
        // within the limit, but its hex, or the row's values together, cannot fit: refused before
        // any is copied (a zeroblob is made only when it is read)
        {"SELECT zeroblob(3000000) AS b", 4 * MB, SamplingMethod::ALL},
        {"SELECT zeroblob(1500000) AS a, zeroblob(1500000) AS b", 4 * MB, SamplingMethod::TOP},
        // each row within the cap, the last past the room the rows before it left: refused
        // before that row's text is copied
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
         "SELECT printf('%.*c', CASE WHEN x < 1000 THEN 3000 ELSE 3000000 END, 'x') AS t FROM c",
         4 * MB, SamplingMethod::ALL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        ASSERT_TRUE(reset_peak());
        const qint64 before = status_kib("VmRSS");
        EXPECT_EQ(preview(c.query, c.cap, c.method), cap_text);
        // SQLite may hold the row's values up to the cap, and a copy it makes of them; no copy of
        // ours and no hex text of them is made.
        if (!c.rows_before || MEMORY_FIGURES_HOLD) {
            EXPECT_LT((status_kib("VmHWM") - before) * 1024, 4 * c.cap);
        }
    }
    // At the node's own cap the 1 GB value is refused at once, in the same words.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(preview("SELECT zeroblob(999999999)"), "length_error: The sample would be larger than 256 MB; ask for fewer rows");
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_P(SqliteBoundsTest, ValuesWithinTheCapStillPreview)
{
    const QStringList csv = preview("SELECT length(printf('%.*c', 3000000, 'x')) AS n, zeroblob(3) AS b, "
                                    "printf('%.*c', 1000000, 'y') AS t", 4 * MB)
                                .split('\n');
    ASSERT_EQ(csv.size(), 3) << csv.join('\n').left(200).toStdString();
    EXPECT_TRUE(csv[1] == "3000000,\\x000000," + QString(1000000, 'y')) << csv[1].left(40).toStdString();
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
        EXPECT_EQ(preview(unbounded, CsvSampler::MAX_SAMPLE_BYTES, SamplingMethod::TOP, 20), refusal.arg("32 MB"));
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
