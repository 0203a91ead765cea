// One statement per round trip, whatever the text: texts that a scanner and the server read
// differently, previewed through the node and each followed by a count of the table on the test's
// own connection; and the server's own refusal of a second statement with the scanner's verdict
// bypassed.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlRecord>

#include <functional>

using namespace korvanecore;
using namespace local_node;

namespace {

constexpr int ROWS = 10;

class OneStatementTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        numbers = create_numbers(ROWS);
        const auto created = manager.create_worker(std::make_shared<LocalTestCloudNode>(QDir::cleanPath(dir.path())));
        ASSERT_TRUE(created.op_result.success);
        worker = created.client;
    }

    std::shared_ptr<PreviewResponse> preview(const QString& query)
    {
        auto conf = node_conf(query);
        conf->sampling_method = "TOP";
        conf->sample_size = 5;
        return std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
    }

    QString numbers;
    LocalTestNodeAPIManager manager;
    std::shared_ptr<WebSocketClient> worker;
};

// Texts that end the read-only transaction and delete the rows where the server runs every
// statement of a text, but that a scanner reading the text its own way takes for one statement.
TEST_P(OneStatementTest, TextsReadAsOneStatementByAScannerNeverReachTheServerAsSeveral)
{
    const QString t = numbers;
    QStringList texts;
    switch (flavour()) {
    case SqlFlavour::MYSQL: {
        const QString rest = "; COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM " + t + "; SELECT 1";
        const QString outfile = QDir(dir.path()).filePath("outfile.txt");
        texts = QStringList{
            // a "/*!" body MariaDB skips (above its version; 50700-99999), read as code by a scanner
            "SELECT 1 AS a /*!99999 ' */" + rest + " -- '",
            "SHOW TABLES /*!99999 ' */" + rest + " -- '",
            "EXPLAIN SELECT 1 /*!50800 ' */" + rest + " -- '",
            "DESCRIBE " + t + " /*!99999 ' */" + rest + " -- '",
            // "--" before a control character
            "SELECT 1 AS a --" + QString(QChar(1)) + " '\n" + rest + " -- '",
            // a body MariaDB runs, with a comment that nests in a body it skips
            "SELECT 1 /*M!100000 ' */" + rest + " -- '",
            "SELECT 1 /*!99999 /* */ ' */" + rest + " -- '",
            // INTO that a reading without backslash escapes hides
            "SELECT 'x\\' AS a, ' INTO OUTFILE '" + outfile + "' -- '",
        };
        break;
    }
    case SqlFlavour::POSTGRESQL: {
        const QString rest = "; COMMIT; BEGIN READ WRITE; DELETE FROM " + t + "; COMMIT; SELECT 1";
        texts = QStringList{
            // a '$' after a character past ASCII continues a name; no dollar quote opens
            "SELECT 1 AS " + QString(QChar(0x20ac)) + "$a$" + rest + " -- $a$",
            "EXPLAIN SELECT 1 AS " + QString(QChar(0x20ac)) + "$a$" + rest + " -- $a$",
            "SELECT 1 AS" + QString(QChar(0xa0)) + "$a$" + rest + " -- $a$",
            // a line comment ends at a carriage return
            "SELECT 1 AS a -- c\r" + rest,
            // INTO hidden from a reading without escapes in E'...'
            "SELECT E'x\\'' AS a INTO TABLE " + unique_name("copied") + " -- '",
        };
        break;
    }
    case SqlFlavour::SQLITE:
        texts = QStringList{"SELECT 1 AS a; DELETE FROM " + t, "SELECT 1 AS a /*!99999 ' */; DELETE FROM " + t + "; -- '",
                 "SELECT 1 AS a --" + QString(QChar(1)) + "\n; DELETE FROM " + t};
        break;
    }
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto reply = preview(text);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->op_result.error() || !reply->csv_str.isEmpty()) << "an error or a preview";
        EXPECT_EQ(count(numbers), ROWS) << reply->op_result.to_text().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath("outfile.txt")));
}

// What a user previews keeps previewing: its first row and its column, whatever the road.
TEST_P(OneStatementTest, TheStatementsAUserPreviewsStillPreview)
{
    struct Case {
        QString text;
        QString csv_start;  // the header and the first row
    };
    std::vector<Case> cases = {
        {"SELECT id FROM " + numbers + " ORDER BY id", "id\n1\n"},
        {"WITH q AS (SELECT id FROM " + numbers + ") SELECT max(id) AS m FROM q", "m\n10\n"},
        {"SELECT ')' AS a, '(' AS b -- (", "a,b\n),(\n"},
        {"SELECT (1) AS a /* ( */ ;; -- done", "a\n1\n"},
        {"\n-- first\nSELECT count(*) AS n FROM " + numbers + " WHERE name IN ('name_1', 'name_2');\n", "n\n2\n"},
    };
    switch (flavour()) {
    case SqlFlavour::SQLITE:
        cases.push_back({"VALUES (1, 'a')", "column1,column2\n1,a\n"});
        cases.push_back({"PRAGMA table_info(" + numbers + ")", "cid,name,type,notnull,dflt_value,pk\n0,id,"});
        break;
    case SqlFlavour::POSTGRESQL:
        cases.push_back({"VALUES (1, 'a')", "column1,column2\n1,a\n"});
        cases.push_back({"(SELECT 1 AS a)", "a\n1\n"});
        cases.push_back({"SELECT $q$;)$q$ AS a", "a\n;)\n"});
        cases.push_back({"SHOW DateStyle", "DateStyle\n\"ISO"});
        cases.push_back({"EXPLAIN SELECT * FROM " + numbers, "QUERY PLAN\nSeq Scan"});
        break;
    case SqlFlavour::MYSQL:
        cases.push_back({"VALUES (1, 'a')", "1,a\n1,a\n"});
        cases.push_back({"(SELECT 1 AS a)", "a\n1\n"});
        cases.push_back({"SELECT 'it\\'s)' AS a # done", "a\nit's)\n"});
        cases.push_back({"SELECT 1 /*!10000 + 2 */ AS a", "a\n3\n"});
        cases.push_back({"DESCRIBE " + numbers, "Field,Type,Null,Key,Default,Extra\nid,int"});
        cases.push_back({"SHOW COLUMNS FROM " + numbers, "Field,Type,Null,Key,Default,Extra\nid,"});
        break;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto reply = preview(c.text);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        EXPECT_TRUE(reply->csv_str.startsWith(c.csv_start)) << reply->csv_str.left(80).toStdString();
    }
}

// The scanner's verdict bypassed: the session's connection refuses a second statement itself.
class ServerOneStatementTest : public OneStatementTest {};

TEST_P(ServerOneStatementTest, TheSessionsConnectionRefusesASecondStatementWithTheScannerBypassed)
{
    const QString writes = flavour() == SqlFlavour::POSTGRESQL
                               ? "; COMMIT; BEGIN READ WRITE; DELETE FROM " + numbers + "; COMMIT"
                               : "; COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM " + numbers;
    const QString show = flavour() == SqlFlavour::POSTGRESQL ? "SHOW DateStyle" : "SHOW TABLES";
    struct Case {
        const char* road;
        std::function<void(ReadOnlySqlSession&)> body;
    };
    const auto statement = [&](const QString& first, const QString& keyword) {
        return SqlStatement{.text = first + writes, .first_keyword = keyword};
    };
    const Case cases[] = {
        {"run", [&](ReadOnlySqlSession& s) { s.run("SELECT 1 AS one" + writes); }},
        {"describe", [&](ReadOnlySqlSession& s) { s.describe("SELECT 1 AS one" + writes); }},
        {"sample around it",
         [&](ReadOnlySqlSession& s) { SqlSampler().sample(s, statement("SELECT 1 AS one", "SELECT"), SamplingMethod::TOP, 5); }},
        {"sample as it stands",
         [&](ReadOnlySqlSession& s) { SqlSampler().sample(s, statement(show, "SHOW"), SamplingMethod::TOP, 5); }},
        {"count", [&](ReadOnlySqlSession& s) {
             SqlSampler().sample(s, statement("SELECT 1 AS one", "SELECT"), SamplingMethod::BOTTOM, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        ReadOnlySqlSession session(target);
        EXPECT_NE(sql_error_of([&] { c.body(session); }), "<no error>");
        EXPECT_EQ(count(numbers), ROWS);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, OneStatementTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, ServerOneStatementTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
