// Assertions, operation results, logging with traces, message boxes and small helpers.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/prompts.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"

#include <QFile>
#include <QIcon>

#include <gtest/gtest.h>

using namespace korvanecore;

TEST(CoreBasicsTest, AssertionThrowsWithExactlyTheText)
{
    // If KRV_ASSERT does not throw, FAIL ends the test and reports the missing assertion.
    try {
        KRV_ASSERT(1 + 1 == 3, "numbers are broken");
        FAIL() << "no assertion";
    } catch (const AssertionError& e) {
        // what() must be the message alone, with nothing added before or after it.
        EXPECT_STREQ(e.what(), "numbers are broken");
    }
    EXPECT_NO_THROW(KRV_ASSERT(true, "never"));
}

TEST(CoreBasicsTest, OpResultErrorIsAlwaysTheOppositeOfSuccess)
{
    // error() follows success whenever it is read, so changing success afterwards flips it.
    OPResult result = OPResult::failed("no space", std::nullopt);
    EXPECT_TRUE(result.error());
    result.success = true;
    EXPECT_FALSE(result.error());
    // failed with only a message prints its details as None.
    EXPECT_EQ(OPResult::failed("x").to_text(), "OPResult(success=False, msg=x, details=None)");
}

TEST(CoreBasicsTest, TextOrNoneKeepsAbsentAndEmptyApart)
{
    // An absent value prints as None, an empty string stays empty, and a zero number prints as 0
    // rather than None.
    EXPECT_EQ(text_or_none(std::optional<QString>()), "None");
    EXPECT_EQ(text_or_none(std::optional<QString>("")), "");
    EXPECT_EQ(text_or_none(std::optional<qint64>(0)), "0");
}

TEST(CoreBasicsTest, EveryKindHasANameAndAnIconThatLoads)
{
    // The count is exact, so adding a kind means changing this number.
    ASSERT_EQ(all_krv_conns().size(), 15u);
    QStringList names;
    for (KRVConn conn : all_krv_conns()) {
        const QString name = KRVConnNames::get_name(conn);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
        names << name;
        QIcon icon;
        // Existence alone is not enough: the file must also load into a 16x16 pixmap that is not
        // null.
        icon.addFile(KRVConnIcons::get_icon_path(conn), QSize(), QIcon::Normal, QIcon::Off);
        EXPECT_TRUE(QFile::exists(KRVConnIcons::get_icon_path(conn))) << krv_conn_name(conn).toStdString();
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << krv_conn_name(conn).toStdString();
    }
    // krv_conn_name and krv_eng_name give the enumerator's own spelling.
    EXPECT_EQ(krv_conn_name(KRVConn::HIVE_HADOOP), "HIVE_HADOOP");
    EXPECT_EQ(krv_eng_name(KRVEng::RAPIDS_MULTI), "RAPIDS_MULTI");
}

TEST(LoggerTest, ExcInfoAppendsTheTypeAndTextOfTheHandledException)
{
    LogCapture log;
    Logger logger = log_manager_glbl.get_logger("test");
    try {
        throw std::invalid_argument("bad column");
    } catch (...) {
        // With true, the logger appends the exception being handled, here the invalid_argument.
        logger.error("Could not read", true);
    }
    logger.debug("plain", true);  // outside a catch block: nothing appended
    const auto errors = log.texts(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1);
    // The appended part follows a line feed, as the exception type, a colon and its text.
    EXPECT_EQ(errors[0], "Could not read\nstd::invalid_argument: bad column");
    EXPECT_EQ(log.texts(LogLevel::DEBUG), QStringList{"plain"});
}

// Every line the logger writes has its control characters written out, the text's own and
// those of an exception's text alike; the line feeds and tabs of the text stay.
TEST(LoggerTest, ControlCharactersAreWrittenOutInEveryLine)
{
    LogCapture log;
    Logger logger = log_manager_glbl.get_logger("test");
    const struct {
        LogLevel level;
        QString text;
        const char* thrown;  // the handled exception's text, or none
        QString written;
    } cases[] = {
        {LogLevel::DEBUG, "Could not preview /d/\x1b[31mred.csv", nullptr, "Could not preview /d/\\u001b[31mred.csv"},
        {LogLevel::DEBUG, "Could not preview /d/x.csv", "Cannot preview /d/\x1b]0;t\x07.csv: empty\r",
         "Could not preview /d/x.csv\nstd::runtime_error: Cannot preview /d/\\u001b]0;t\\u0007.csv: empty\\u000d"},
        {LogLevel::INFO, "two\nlines\tkept", nullptr, "two\nlines\tkept"},
        {LogLevel::ERROR, QString("a") + QChar(0x9b) + "b", nullptr, "a\\u009bb"},
    };
    // The capture is cleared before each case, so each case expects exactly one line at its level.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        log.clear();
        if (c.thrown) {
            try {
                throw std::runtime_error(c.thrown);
            } catch (...) {
                logger.debug(c.text, true);
            }
        } else if (c.level == LogLevel::DEBUG) {
            logger.debug(c.text);
        } else if (c.level == LogLevel::INFO) {
            logger.info(c.text);
        } else {
            logger.error(c.text);
        }
        EXPECT_EQ(log.texts(c.level), QStringList{c.written});
    }
}

namespace {
// A plain function pointer cannot capture anything, so the handler collects printed messages in
// this global.
QStringList g_printed;
void keep_printed(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_printed << message;
}
}  // namespace

// A line feed in a logged text (a name's, say) prints as an indented line, never as a record of
// its own; the record keeps its text.
TEST(LoggerTest, TheLinesAfterARecordsFirstArePrintedIndented)
{
    LogCapture log;
    Logger logger = log_manager_glbl.get_logger("test");
    g_printed.clear();
    // The previous handler is put back straight after the one call, so only that record is
    // collected.
    const QtMessageHandler previous = qInstallMessageHandler(&keep_printed);
    logger.error("Could not preview /d/x\nkorvane: thread: Transfer finished.csv");
    qInstallMessageHandler(previous);
    // The printed form puts the logger's name before the text and indents each later line by four
    // spaces, while the captured record keeps the raw text.
    EXPECT_EQ(g_printed, QStringList{"test: Could not preview /d/x\n    korvane: thread: Transfer finished.csv"});
    EXPECT_EQ(log.texts(LogLevel::ERROR), QStringList{"Could not preview /d/x\nkorvane: thread: Transfer finished.csv"});
}

TEST(ConnConfTest, CloneIsIndependentAndKeepsTheKind)
{
    LocalFileConnConf conf(QString("/data/a.csv"));
    conf.sampling_method = "TOP";
    conf.sample_size = 10;
    // clone returns a base pointer; the cast checks that the copy keeps the LocalFileConnConf
    // kind.
    auto copy = conf.clone();
    auto local = std::dynamic_pointer_cast<LocalFileConnConf>(copy);
    ASSERT_TRUE(local);
    local->sample_size = 99;
    local->file_path = "/other.csv";
    // Changing the copy must leave the original's fields as they were.
    EXPECT_EQ(conf.sample_size, 10);
    EXPECT_EQ(conf.file_path, "/data/a.csv");
    EXPECT_EQ(local->sampling_method, "TOP");
}

TEST(ConnConfTest, S3TextNeverShowsTheSecret)
{
    S3ConnConf conf({.aws_access_key_id = "AKIA", .aws_secret_access_key = "s3cr3t", .s3_bucket = "b",
                     .s3_keys = QStringList{"x.csv"}});
    // The secret key is left out of the text, while the object keys still appear.
    EXPECT_FALSE(conf.to_text().contains("s3cr3t"));
    EXPECT_TRUE(conf.to_text().contains("x.csv"));
}

TEST(ApiManagerTest, WithoutAServiceEveryRequestFailsClearly)
{
    // With no service, create_worker gives no client and an error result with a message that is
    // not empty, and get_response gives null.
    auto manager = make_api_manager(nullptr);
    auto node = std::make_shared<CloudNode>("n", "n");
    auto [client, worker_id, op_result] = manager->create_worker(node);
    EXPECT_FALSE(client);
    EXPECT_TRUE(op_result.error());
    EXPECT_FALSE(op_result.msg.value_or("").isEmpty());
    EXPECT_EQ(manager->get_response(PreviewRequest{}, nullptr), nullptr);
}

TEST(ToolboxTest, ExtensionAndPercentages)
{
    struct Case { const char* path; const char* ext; };
    // Only the last suffix counts, with its dot. A dot in a directory name or a leading dot in a
    // file name gives no extension.
    for (const Case& c : {Case{"/a/run.sh", ".sh"}, Case{"/a/x.tar.gz", ".gz"}, Case{"/a/noext", ""},
                          Case{"/a.b/noext", ""}, Case{"/a/.hidden", ""}})
        EXPECT_EQ(FilePathUtil::get_extension(c.path), c.ext) << c.path;
    EXPECT_DOUBLE_EQ(MathUtil::to_percentage(25, 200), 12.5);
    // A total of zero gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(MathUtil::to_percentage(5, 0), 0);
    // Inverse of to_percentage: 12.5 percent of 200 is 25.
    EXPECT_DOUBLE_EQ(MathUtil::calculate_with_percentage(200, 12.5), 25);
}

TEST(MsgBoxTest, BoxesGoThroughThePresenterAndQuestionsGetScriptedAnswers)
{
    ScopedPrompts prompts;
    // Answers are taken from this queue in order. Once it is empty, a question gets No, even
    // though its default button is Yes.
    prompts->answers.push_back(QMessageBox::Yes);
    MsgBox box(nullptr);
    box.error("Preview Error:\nboom.", {.user_error = true});
    EXPECT_EQ(box.question("Launch?", "Cloud node needed", box.Yes | box.No, box.Yes), MsgBox::Yes);
    EXPECT_EQ(box.question("Again?", "t", box.Yes | box.No, box.Yes), MsgBox::No);  // default answer
    // The error box and both questions are recorded, with each box's title, kind and default
    // button.
    ASSERT_EQ(prompts->boxes.size(), 3u);
    EXPECT_EQ(prompts->boxes[0].kind, "error");
    EXPECT_TRUE(prompts->boxes[0].user_error);
    EXPECT_EQ(prompts->boxes[1].title, "Cloud node needed");
    EXPECT_EQ(prompts->boxes[1].default_button, QMessageBox::Yes);
}
