// The size limit of a sample on the servers, lowered for the test: a value past it is refused with
// the limit's message before the node copies or converts it, so the process's peak memory stays
// within a small multiple of the value as the driver holds it (PostgreSQL's libpq holds a row
// twice; MariaDB's client refuses a row past the limit before reading it); rows past it in sum
// are refused too, without the rows after them arriving, and a sample within it is whole.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/peak_memory.h"

using namespace local_node;

namespace {

constexpr qint64 MIB = 1024 * 1024;

// Peak resident memory is what a refused value costs; under the sanitizers only the answers are
// checked.
constexpr bool MEMORY_FIGURES_HOLD = PeakMemory::FIGURES_HOLD;

class SqlAnswerCapTest : public TestDatabaseFixture {
protected:
    struct Outcome {
        QString error;  // "<no error>" when the sample was taken
        qint64 rows = 0;
        qint64 csv_bytes = 0;
        qint64 peak_growth = 0;  // bytes over the resident memory before the session
    };

    Outcome sample(const QString& query, qint64 cap, qint64 rows)
    {
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error);
        Outcome out;
        PeakMemory peak;
        EXPECT_TRUE(peak.reset());
        try {
            ReadOnlySqlSession session(target);
            const SqlSample got = SqlSampler(cap).sample(session, statement.value_or(SqlStatement{}), SamplingMethod::TOP, rows);
            out.rows = got.sample_rows;
            out.csv_bytes = got.csv.size();
            out.error = "<no error>";
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
        }
        out.peak_growth = peak.growth();
        return out;
    }

    // MariaDB makes no value past its max_allowed_packet (16 MB by default; NULL instead): raised
    // for the whole server while the test runs.
    void allow_packets_of(qint64 bytes)
    {
        if (flavour() == SqlFlavour::MYSQL && first_value("SELECT @@GLOBAL.max_allowed_packet").toLongLong() < bytes)
            set_server_packet_limit(bytes);
    }

    QString repeat(qint64 bytes) const
    {
        return QStringLiteral("%1('x', %2)").arg(flavour() == SqlFlavour::MYSQL ? "REPEAT" : "repeat").arg(bytes);
    }
};

TEST_P(SqlAnswerCapTest, AValuePastTheLimitIsRefusedBeforeItIsCopied)
{
    allow_packets_of(64 * MIB);
    struct Case {
        qint64 value;  // bytes
        qint64 cap;
    };
    // 40 MB reaches MariaDB's client in three packets, refused at the second; 12 MB in one, refused
    // at its header.
    const Case cases[] = {{12 * MIB, 4 * MIB}, {40 * MIB, 20 * MIB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Outcome got = sample("SELECT " + repeat(c.value) + " AS v", c.cap, 10);
        // PostgreSQL's row arrives with each value's size; MariaDB's client refuses the row's packet.
        EXPECT_EQ(got.error.toStdString(),
                  QStringLiteral("The sample would be larger than %1 MB: a %2 of the result alone is larger")
                      .arg(c.cap / MIB)
                      .arg(flavour() == SqlFlavour::POSTGRESQL ? "value" : "row")
                      .toStdString());
        if (!MEMORY_FIGURES_HOLD)
            continue;
        // PostgreSQL's driver holds the row it reads twice (its buffer and the row's own copy);
        // MariaDB's never holds more than the limit. Converting the value would double it again.
        const qint64 bound = flavour() == SqlFlavour::POSTGRESQL ? 5 * c.value / 2 + 8 * MIB : 2 * c.cap + 16 * MIB;
        EXPECT_LT(got.peak_growth, bound) << got.peak_growth / MIB << " MiB";
    }
}

// The rows arrive one at a time: those past the limit are never read, let alone held.
TEST_P(SqlAnswerCapTest, RowsPastTheLimitInSumAreRefusedAndASampleWithinItIsWhole)
{
    const QString rows = flavour() == SqlFlavour::MYSQL ? "SELECT seq AS id, " + repeat(MIB) + " AS v FROM seq_1_to_48"
                                                        : "SELECT g AS id, " + repeat(MIB) + " AS v FROM generate_series(1, 48) g";
    const Outcome all = sample(rows, 4 * MIB, 48);
    EXPECT_EQ(all.error, "The sample would be larger than 4 MB; ask for fewer rows");
    if (MEMORY_FIGURES_HOLD) {
        EXPECT_LT(all.peak_growth, 20 * MIB) << all.peak_growth / MIB << " MiB";
    }
    const Outcome within = sample(rows, 4 * MIB, 3);
    EXPECT_EQ(within.error, "<no error>");
    EXPECT_EQ(within.rows, 3);
    const Outcome one = sample("SELECT " + repeat(3 * MIB) + " AS v", 4 * MIB, 10);
    EXPECT_EQ(one.error, "<no error>");
    EXPECT_EQ(one.rows, 1);
}

// A value counts at the bytes the server sent: MariaDB's BLOB of 3 MB is within 4 MB though its
// hex text is 6 MB; PostgreSQL sends bytea as that hex text.
TEST_P(SqlAnswerCapTest, AValueCountsAtTheBytesTheServerSent)
{
    const Outcome got = sample(flavour() == SqlFlavour::MYSQL ? QStringLiteral("SELECT REPEAT(x'a5', %1) AS v").arg(3 * MIB)
                                                              : QStringLiteral("SELECT decode(repeat('a5', %1), 'hex') AS v").arg(3 * MIB),
                               4 * MIB, 10);
    if (flavour() == SqlFlavour::MYSQL) {
        EXPECT_EQ(got.error, "<no error>");
        EXPECT_EQ(got.csv_bytes, 2 + 2 + 2 * 3 * MIB + 1);  // "v\n", "\x", the digits, "\n"
    } else {
        EXPECT_EQ(got.error, "The sample would be larger than 4 MB: a value of the result alone is larger");
    }
}

// MariaDB's client reads no row past the connection's packet limit, the sample's cap and 1 MB:
// a row of three values, each within the server's limit, is refused at its first packet's header.
TEST_P(SqlAnswerCapTest, MariadbRefusesARowPastTheClientsLimitBeforeReadingIt)
{
    if (flavour() != SqlFlavour::MYSQL)
        return;  // libpq holds a row whole before the node sees it
    constexpr qint64 cap = 2 * MIB;
    sample("SELECT 1 AS warm_up", cap, 1);  // the driver is loaded, once per process
    const Outcome got = sample("SELECT " + repeat(8 * MIB) + " AS a, " + repeat(8 * MIB) + " AS b, " + repeat(8 * MIB) + " AS c",
                               cap, 10);
    EXPECT_EQ(got.error, "The sample would be larger than 2 MB: a row of the result alone is larger");
    if (MEMORY_FIGURES_HOLD) {
        EXPECT_LT(got.peak_growth, 4 * cap) << got.peak_growth / 1024 << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlAnswerCapTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
