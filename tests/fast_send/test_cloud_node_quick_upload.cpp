// Quick upload: the node question, the table sent per configuration kind, the CSV file in the
// temporary folder and the transfer request handed to the hub.

#include "fast_send/cloud_node_quick_upload.h"
#include "fast_send/quick_upload_csv_thread.h"
#include "fast_send/quick_upload_folders.h"
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_app_state.h"
#include "tests/support/wait_for.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvanecore;

namespace {

// A kind derived from the local-file configuration still sends the worksheet's table.
class DerivedLocalFileConnConf : public LocalFileConnConf {
public:
    using LocalFileConnConf::LocalFileConnConf;
    // The upload is expected to treat this subclass like a local file even though its class name
    // differs, so the kind must not be decided by comparing this string; the unsupported-kind
    // errors show that the name does appear in messages.
    QString class_name() const override { return "DerivedLocalFileConnConf"; }
};

// Rows hold QVariants, so a default QVariant stands for an empty cell; the in-memory case expects
// it written as nothing after the comma ("2,").
std::shared_ptr<DataFrame> table(QStringList columns, std::vector<std::vector<QVariant>> rows)
{
    return std::make_shared<DataFrame>(std::move(columns), std::move(rows));
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // An open failure yields the marker text rather than an empty array, so a missing file cannot
    // match an expected CSV and the failure output shows why.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class QuickUploadTest : public ::testing::Test {
protected:
    // temp_dir is declared before temp, so the QTemporaryDir exists before temp is given its path;
    // uploads made through the fixture then land under temp_dir, as
    // RequestCarriesEveryFieldForTheReadyNode checks.
    QuickUploadTest() : temp(temp_dir.path())
    {
        // The tab name decides the file name, here "Sales.csv".
        wsm.tab_name = "Sales";
        // The amount column mixes 10 and 2.5, and the expected text writes 10 as "10.0"; "south,
        // east" holds a comma, so its CSV field comes out quoted.
        wsm.ws->df = table({"region", "amount"}, {{"north", 10}, {"south, east", 2.5}});
        // Each request's shared pointer is kept in requests; holding it keeps that request's
        // upload folder on disk until requests is cleared.
        _subs.push_back(app->signals.connect_to_on_file_transfer_request(
            [this](std::shared_ptr<FileTransferDef> def) { requests.push_back(def); }));
        // Counts the new-node signal, which the first test expects only after a Yes to the
        // question asked when no node is ready.
        _subs.push_back(app->signals.connect_to_on_create_new_node([this] { ++new_node_requests; }));
    }

    // A fresh uploader per call, sharing the fixture's app state, worksheet manager and prompts;
    // only the configuration differs.
    CloudNodeQuickUpload upload(std::shared_ptr<ConnConf> conf) { return {&app.state, std::move(conf), wsm, prompts}; }

    // Every file under the temporary folder, as paths relative to it.
    QStringList temp_files() const
    {
        QStringList files;
        // Hidden and Subdirectories make dot files and files inside per-upload folders count;
        // relative paths let a test count '/' to tell the depth.
        QDirIterator it(temp_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(temp_dir.path()).relativeFilePath(it.next());
        return files;
    }

    QTemporaryDir temp_dir;
    ScopedTempFolder temp;
    // Records each message box shown and hands out the queued answers in boxes->answers.
    ScopedPrompts boxes;
    // No node is ready until set_node is called, so tests that skip it take the question path.
    TestAppState app;
    MsgBox prompts{nullptr};
    WorksheetManager wsm;
    // Clearing this vector drops the last copies of the requests, and with them their upload
    // folders.
    std::vector<std::shared_ptr<FileTransferDef>> requests;
    int new_node_requests = 0;

private:
    // Declared last, so destroyed first: the handlers are disconnected before requests and app,
    // which they touch, are destroyed.
    std::vector<Subscription> _subs;
};

}  // namespace

// With no ready node the user is only asked; No does nothing more, Yes asks for one new node, and
// neither answer writes a file or sends a request.
TEST_F(QuickUploadTest, WithoutANodeOnlyAsksAndLaunchesOnYes)
{
    const struct {
        QMessageBox::StandardButton answer;
        int launches;
    } cases[] = {{QMessageBox::No, 0}, {QMessageBox::Yes, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launches);
        // The fixture is shared by both cases, so the recorded boxes, the counter and the single
        // queued answer are reset each time.
        boxes->boxes.clear();
        new_node_requests = 0;
        boxes->answers = {c.answer};

        // set_node has not been called, so no node is ready and the question is asked.
        upload(std::make_shared<LocalFileConnConf>(QString("/data/sales.csv"))).ask_for_cloud_node();

        ASSERT_EQ(boxes->boxes.size(), 1u);
        const RecordedBox& box = boxes->boxes[0];
        EXPECT_EQ(box.kind, "question");
        EXPECT_EQ(box.msg, "For this operation you need a cloud node\n\nWould you like to launch new cloud node?");
        EXPECT_EQ(box.title, "Cloud node needed");
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.default_button, QMessageBox::Yes);
        EXPECT_EQ(new_node_requests, c.launches);
        EXPECT_TRUE(requests.empty());
        // The file list is printed only when the check fails.
        EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(", ").toStdString();
    }
}

TEST_F(QuickUploadTest, SendsTheTableOfTheConfigurationsKind)
{
    // The local file named by the configuration is not read: the worksheet's data is sent.
    QTemporaryDir other;
    // A file with other content, named by the configurations; the last check shows it is neither
    // read nor changed.
    const QString named_file = other.filePath("named.csv");
    {
        QFile file(named_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("other,data\n1,2\n");
    }
    // Header, then 10 written as 10.0, then the comma-holding field quoted.
    const QByteArray worksheet_csv = "region,amount\nnorth,10.0\n\"south, east\",2.5\n";
    const struct {
        const char* name;
        std::shared_ptr<ConnConf> conf;
        QByteArray csv;
    } cases[] = {
        {"local file", std::make_shared<LocalFileConnConf>(named_file), worksheet_csv},
        {"derived local file", std::make_shared<DerivedLocalFileConnConf>(named_file), worksheet_csv},
        {"in memory", std::make_shared<InMemoryConnConf>(table({"id", "note"}, {{1, "say \"hi\""}, {2, QVariant()}})),
         "id,note\n1,\"say \"\"hi\"\"\"\n2,\n"},
    };
    // A ready node for every case, so no box is expected.
    const auto node = app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing also drops the previous case's request and so its folder.
        requests.clear();

        upload(c.conf).ask_for_cloud_node();

        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0]->source_path_list.size(), 1);
        const QString csv = requests[0]->source_path_list[0];
        // The name comes from the tab, not from named.csv.
        EXPECT_EQ(QFileInfo(csv).fileName(), "Sales.csv");
        EXPECT_EQ(read_file(csv), c.csv);
    }
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_EQ(read_file(named_file), "other,data\n1,2\n");
}

TEST_F(QuickUploadTest, RequestCarriesEveryFieldForTheReadyNode)
{
    // The node the request must target.
    const auto node = app.set_node("node-7");

    upload(std::make_shared<LocalFileConnConf>(QString("/somewhere/sales.csv"))).ask_for_cloud_node();

    ASSERT_EQ(requests.size(), 1u);
    const FileTransferDef& def = *requests[0];
    ASSERT_EQ(def.source_path_list.size(), 1);
    const QString csv = def.source_path_list[0];
    // Sales.csv in a folder of its own directly under the temporary folder.
    const QFileInfo info(csv);
    EXPECT_EQ(info.fileName(), "Sales.csv");
    // The CSV's folder sits directly in the temporary folder: its parent's parent is temp_dir.
    EXPECT_EQ(QFileInfo(info.path()).path(), temp_dir.path());
    EXPECT_TRUE(info.isFile());

    // The source is a new local-file configuration naming the written CSV, not the
    // "/somewhere/sales.csv" passed in.
    auto source = std::dynamic_pointer_cast<LocalFileConnConf>(def.source_conn_conf);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->file_path, csv);
    EXPECT_EQ(def.source_node, nullptr);
    auto target = std::dynamic_pointer_cast<NodeFileConnConf>(def.target_conn_conf);
    ASSERT_TRUE(target);
    // The same upload folder on the node appears both in the target configuration and as
    // target_dir_path.
    EXPECT_EQ(target->file_path, "/home/ubuntu/uploads");
    EXPECT_EQ(def.target_node, node);
    EXPECT_EQ(def.target_dir_path, "/home/ubuntu/uploads");
    EXPECT_EQ(def.source_path_to_cut, info.path());
    EXPECT_FALSE(def.skip_unmodified_files);
    // The quick path sets these three optional flags to true; a request built directly leaves them
    // unset, as OptionalRequestFieldsStayAbsentWhenNotGiven shows.
    EXPECT_EQ(def.auto_start_transfer, std::optional<bool>(true));
    EXPECT_EQ(def.close_tab_after_upload, std::optional<bool>(true));
    EXPECT_EQ(def.open_new_ws_tab_after_upload, std::optional<bool>(true));
    EXPECT_EQ(new_node_requests, 0);
    EXPECT_TRUE(boxes->boxes.empty());

    // The request owns its folder: it goes with the request's last copy.
    ASSERT_TRUE(def.temporary_folder);
    EXPECT_EQ(def.temporary_folder->path(), info.path());
    // This drops the only copy of the request, so its folder is removed and the temporary folder
    // is left empty.
    requests.clear();
    EXPECT_FALSE(QFileInfo::exists(info.path()));
    EXPECT_TRUE(QDir(temp_dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A kind other than local file or in-memory throws a logic_error naming its class, "None" for a
// null configuration, before any folder or file is made.
TEST_F(QuickUploadTest, UnsupportedKindsFailWithoutFileOrRequest)
{
    const struct {
        std::shared_ptr<ConnConf> conf;
        const char* message;
    } cases[] = {
        {std::make_shared<S3ConnConf>(S3ConnConf::Args{.s3_bucket = "b", .s3_keys = QStringList{"k.csv"}}),
         "Unsupported conn_conf S3ConnConf"},
        {std::make_shared<NodeFileConnConf>(QString("/data/sales.csv")), "Unsupported conn_conf NodeFileConnConf"},
        {nullptr, "Unsupported conn_conf None"},
    };
    // A node is ready, so the error comes from the kind and not from a missing node.
    app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            upload(c.conf).ask_for_cloud_node();
            // Reached only if no exception was thrown.
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(", ").toStdString();
        // Checked besides temp_files, as an empty upload folder would not show up as a file.
        EXPECT_TRUE(QDir(temp_dir.path()).isEmpty());
    }
    EXPECT_TRUE(boxes->boxes.empty());
}

// With the fixture's app state the work finishes before the call returns, so a write failure is
// thrown to the caller as a runtime_error.
TEST_F(QuickUploadTest, FailuresToWriteReachTheCallerWithoutARequest)
{
    app.set_node();
    {
        SCOPED_TRACE("worksheet without a table");
        // A worksheet with no table cannot be written.
        wsm.ws->df = nullptr;
        // A default local-file configuration suffices, as its path is never read.
        EXPECT_THROW(upload(std::make_shared<LocalFileConnConf>()).ask_for_cloud_node(), std::runtime_error);
        EXPECT_TRUE(QDir(temp_dir.path()).isEmpty());
    }
    {
        SCOPED_TRACE("missing temporary folder");
        wsm.ws->df = table({"a"}, {{1}});
        // Points the temporary folder at a path that does not exist, for this block only; the
        // upload must throw and must not create it.
        ScopedTempFolder missing(temp_dir.filePath("gone"));
        EXPECT_THROW(upload(std::make_shared<LocalFileConnConf>()).ask_for_cloud_node(), std::runtime_error);
        EXPECT_FALSE(QFileInfo::exists(temp_dir.filePath("gone")));
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(QuickUploadTest, OptionalRequestFieldsStayAbsentWhenNotGiven)
{
    // The uploader is built before either node is set.
    auto quick = upload(std::make_shared<LocalFileConnConf>());
    app.set_node("first");
    auto source = std::make_shared<LocalFileConnConf>(QString("/tmp/a.csv"));
    auto target = std::make_shared<NodeFileConnConf>(QString("/home/ubuntu/x"));
    // The target node is the one ready when the request is built.
    const auto node = app.set_node("second");

    // Called directly, without the optional arguments, to see what the request holds when they are
    // not given.
    quick._file_transfer_request(source, target, {"/tmp/a.csv"}, "/home/ubuntu/x");

    ASSERT_EQ(requests.size(), 1u);
    const FileTransferDef& def = *requests[0];
    EXPECT_EQ(def.source_conn_conf, source);
    EXPECT_EQ(def.target_conn_conf, target);
    EXPECT_EQ(def.source_path_list, QStringList{"/tmp/a.csv"});
    EXPECT_EQ(def.target_dir_path, "/home/ubuntu/x");
    EXPECT_EQ(def.source_node, nullptr);
    // The node set last, "second", not "first".
    EXPECT_EQ(def.target_node, node);
    EXPECT_FALSE(def.skip_unmodified_files);
    EXPECT_EQ(def.source_path_to_cut, std::nullopt);
    EXPECT_EQ(def.auto_start_transfer, std::nullopt);
    EXPECT_EQ(def.close_tab_after_upload, std::nullopt);
    EXPECT_EQ(def.open_new_ws_tab_after_upload, std::nullopt);
}

TEST_F(QuickUploadTest, HostileTabNamesStayInsideTheTemporaryFolder)
{
    // 300 bytes of 'x' are cut to 251, so 251 plus ".csv" makes 255 bytes.
    const QString long_name(300, 'x');
    // Cutting keeps whole characters: 62 emoji give 1 + 248 + 4 = 253 bytes, while a 63rd would
    // make 257, over 255.
    const QString long_emoji = QString("a") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(70);  // 1 + 280 bytes
    const struct {
        QString tab_name;
        QString file_name;
    } cases[] = {
        {"Sales 2024", "Sales 2024.csv"},
        {"a/b", "a_b.csv"},
        {"../../escape", ".._.._escape.csv"},
        {"..\\up", ".._up.csv"},
        {"/etc/passwd", "_etc_passwd.csv"},
        {"", "worksheet.csv"},
        {".", "worksheet.csv"},
        {"..", "worksheet.csv"},
        {"line\nbreak\ttab", "line_break_tab.csv"},
        {QString("nul") + QChar(0) + "x", "nul_x.csv"},
        {long_name, QString(251, 'x') + ".csv"},
        {long_emoji, QString("a") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(62) + ".csv"},
    };
    app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name.toStdString());
        // Used to check that exactly one request was added by this case.
        const size_t before = requests.size();  // kept: each holds its folder
        wsm.tab_name = c.tab_name;

        upload(std::make_shared<LocalFileConnConf>()).ask_for_cloud_node();

        ASSERT_EQ(requests.size(), before + 1);
        // value(0) gives an empty string if the list is empty, so the check fails instead of
        // reading out of range.
        const QFileInfo info(requests.back()->source_path_list.value(0));
        EXPECT_EQ(info.fileName(), c.file_name);
        EXPECT_LE(info.fileName().toUtf8().size(), 255);
        EXPECT_TRUE(info.isFile());
        // Canonical paths resolve links and "..", so this shows the CSV's folder really sits in
        // temp_dir; "../../escape" becomes one name, ".._.._escape".
        EXPECT_EQ(QFileInfo(info.canonicalPath()).canonicalPath(), QFileInfo(temp_dir.path()).canonicalFilePath());
    }
    // Nothing was written anywhere but in the per-upload folders.
    for (const QString& file : temp_files())
        EXPECT_EQ(file.count('/'), 1) << file.toStdString();
    // One file per case, since every request and its folder are still held.
    EXPECT_EQ(temp_files().size(), static_cast<int>(std::size(cases)));
}

namespace {

// A user id other than this one, used only in the root-only chown cases.
constexpr uid_t OTHER_USER = 65534;

// The folders from `path` up to `base` that another user could write into or replace: each must
// be a folder (no link) of this user's that no one else may write into.
QStringList reachable_by_others(const QString& base, const QString& path)
{
    QStringList reachable;
    for (QString step = path;; step = QFileInfo(step).path()) {
        struct stat status {};
        // lstat does not follow links, so a link at any step fails S_ISDIR and is counted; so are
        // a folder that cannot be read, one owned by another user and one writable by group or
        // others.
        if (::lstat(QFile::encodeName(step).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)))
            reachable << step;
        // Stops at base; the size test also ends the walk if path is not under base, since path()
        // shortens each step until it reaches "/". Example: base /b with path /b/k-x/u checks
        // /b/k-x/u, /b/k-x, then /b.
        if (step == base || step.size() <= base.size())
            break;
    }
    return reachable;
}

mode_t mode_of(const QString& path)
{
    struct stat status {};
    // Keeps the permission bits plus setuid, setgid and sticky; 0 when lstat fails, which never
    // equals the expected 0700.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

// korvane/ is used only when it is a folder of this user's that no one else may write into;
// otherwise a private folder is made beside it (once for the run), the debug log says why, and
// nothing is written in the folder another user could reach.
TEST_F(QuickUploadTest, TheTemporaryFolderIsUsedOnlyWhenItIsTheUsersOwn)
{
    // chown needs root, so the cases that make another user's folder run only as root.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const QString& korvane, const QString& elsewhere)> make;
        std::optional<QString> refusal;  // why korvane/ is not used; absent: used as it is
        bool needs_root = false;
    } cases[] = {
        {"this user's private folder", [](const QString& k, const QString&) { ASSERT_EQ(::mkdir(QFile::encodeName(k).constData(), 0700), 0); },
         std::nullopt},
        {"this user's folder that others may read",
         [](const QString& k, const QString&) {
             // mkdir's mode is reduced by the umask, so chmod sets the exact mode afterwards.
             ASSERT_EQ(::mkdir(QFile::encodeName(k).constData(), 0700), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(k).constData(), 0755), 0);
         },
         std::nullopt},
        {"this user's folder that others may write into",
         [](const QString& k, const QString&) {
             // The mode is reached through chmod, as the umask would strip group and other write
             // from mkdir.
             ASSERT_EQ(::mkdir(QFile::encodeName(k).constData(), 0700), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(k).constData(), 0777), 0);
         },
         "users other than its owner may write into it (mode 0777)"},
        {"another user's folder that everyone may write into (made first by that user)",
         [](const QString& k, const QString&) {
             ASSERT_EQ(::mkdir(QFile::encodeName(k).constData(), 0700), 0);
             // chown comes before chmod, so the folder ends owned by the other user with mode
             // 0777.
             ASSERT_EQ(::chown(QFile::encodeName(k).constData(), OTHER_USER, OTHER_USER), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(k).constData(), 0777), 0);
         },
         QStringLiteral("it belongs to user %1, not to this user (%2)").arg(OTHER_USER).arg(::geteuid()), true},
        {"another user's folder that only that user may write into",
         [](const QString& k, const QString&) {
             ASSERT_EQ(::mkdir(QFile::encodeName(k).constData(), 0755), 0);
             ASSERT_EQ(::chown(QFile::encodeName(k).constData(), OTHER_USER, OTHER_USER), 0);
         },
         QStringLiteral("it belongs to user %1, not to this user (%2)").arg(OTHER_USER).arg(::geteuid()), true},
        {"a link to another folder",
         [](const QString& k, const QString& elsewhere) { ASSERT_TRUE(QFile::link(elsewhere, k)); }, "it is a link"},
        {"a file", [](const QString& k, const QString&) {
             QFile file(k);
             // A plain file where the folder should be.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         "it is not a folder"},
    };
    app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            std::cout << "skipped without root (chown): " << c.name << std::endl;
            continue;
        }
        QTemporaryDir base;
        // Made writable by anyone below, so a write through a link would succeed and show up in
        // it.
        QTemporaryDir elsewhere;  // a link's target: another user's folder, say
        ASSERT_TRUE(base.isValid() && elsewhere.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0777), 0);
        const QString korvane = base.filePath("korvane");
        c.make(korvane, elsewhere.path());
        // The temporary folder is pointed at korvane for this case.
        ScopedTempFolder temp_folder(korvane);
        LogCapture log;
        requests.clear();

        // Two uploads show that the folder chosen is made once and reused.
        for (int upload_number = 0; upload_number < 2; ++upload_number)
            upload(std::make_shared<LocalFileConnConf>()).ask_for_cloud_node();

        ASSERT_EQ(requests.size(), 2u);
        const QString csv = requests[0]->source_path_list.value(0);
        // upload_folder is the per-upload folder, and folder its parent, the one actually chosen.
        const QString upload_folder = QFileInfo(csv).path();
        const QString folder = QFileInfo(upload_folder).path();
        EXPECT_EQ(read_file(csv), "region,amount\nnorth,10.0\n\"south, east\",2.5\n");
        // An empty list means every folder from the upload's up to base is a real folder of this
        // user's that group and others cannot write into.
        EXPECT_EQ(reachable_by_others(base.path(), upload_folder), QStringList()) << csv.toStdString();
        EXPECT_EQ(mode_of(upload_folder), 0700u);
        // The second upload uses the same parent.
        EXPECT_EQ(QFileInfo(QFileInfo(requests[1]->source_path_list.value(0)).path()).path(), folder)
            << "one folder for the run";
        // When korvane/ is acceptable it is used as it is, and no refusal is logged.
        if (!c.refusal) {
            EXPECT_EQ(folder, korvane);
            EXPECT_FALSE(log.contains(LogLevel::DEBUG, "is not used"));
            continue;
        }
        // Refused: a sibling of korvane/ named korvane- followed by something, readable only by
        // this user.
        EXPECT_EQ(QFileInfo(folder).path(), base.path());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("korvane-")) << folder.toStdString();
        EXPECT_EQ(mode_of(folder), 0700u);
        // The debug message gives the refused folder, the reason and the folder used instead.
        EXPECT_TRUE(log.contains(LogLevel::DEBUG, "The temporary folder " + korvane + " is not used, as " +
                                                     *c.refusal + ": quick upload writes into the private folder " +
                                                     folder + " instead"))
            << log.texts(LogLevel::DEBUG).join("\n").toStdString();
        // Nothing was made in the folder another user may reach.
        if (QFileInfo(korvane).isDir()) {
            // Checked only when korvane/ is a folder; for a file or a link it has no entries to
            // look at.
            EXPECT_TRUE(QDir(korvane).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        }
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        // Once the requests have gone, so has the private folder at quit.
        requests.clear();
        // It is given korvane, not the private folder; the private folder must be gone after this
        // call now that no request holds an upload folder.
        QuickUploadFolders::remove_if_empty(korvane);
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

// Uploads of one tab name each get a folder of their own, so the second Sales.csv does not replace
// the first.
TEST_F(QuickUploadTest, TwoUploadsOfOneNameKeepBothFiles)
{
    app.set_node();
    // One uploader used twice: the table is read at each call, as the different contents show.
    auto quick = upload(std::make_shared<LocalFileConnConf>());
    wsm.ws->df = table({"v"}, {{1}});
    quick.ask_for_cloud_node();
    wsm.ws->df = table({"v"}, {{2}});
    quick.ask_for_cloud_node();

    ASSERT_EQ(requests.size(), 2u);
    const QString first = requests[0]->source_path_list.value(0);
    const QString second = requests[1]->source_path_list.value(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).fileName(), "Sales.csv");
    EXPECT_EQ(QFileInfo(second).fileName(), "Sales.csv");
    EXPECT_EQ(read_file(first), "v\n1\n");
    EXPECT_EQ(read_file(second), "v\n2\n");
    // Each request's source_path_to_cut is its own folder.
    EXPECT_EQ(requests[0]->source_path_to_cut, QFileInfo(first).path());
    EXPECT_EQ(requests[1]->source_path_to_cut, QFileInfo(second).path());
}

namespace {

// A table whose CSV text takes a while to write (tens of megabytes).
std::shared_ptr<DataFrame> large_table()
{
    QByteArray csv = "id,name,value\n";
    // 500000 rows; i * 0.25 is a double, so the value column has fractions.
    for (int i = 0; i < 500000; ++i)
        csv += QByteArray::number(i) + ",name number " + QByteArray::number(i) + "," + QByteArray::number(i * 0.25) + "\n";
    return DataFrame::from_csv_bytes(csv);
}

using QuickUploadWorkerTest = QuickUploadTest;

}  // namespace

// The CSV file is written on a worker: the user-interface thread's event loop turns (a timer
// fires) while it is written, and the request follows once the file is complete.
TEST_F(QuickUploadWorkerTest, TheFileIsWrittenWhileTheEventLoopTurns)
{
    // Real worker threads, unlike the fixture's app state, so the write runs beside the event
    // loop.
    TestAppState threads(TestAppState::Threads::REAL);
    threads.set_node();
    std::vector<std::shared_ptr<FileTransferDef>> sent;
    // Subscribed on this app state's signals, not the fixture's.
    Subscription sub = threads->signals.connect_to_on_file_transfer_request(
        [&](std::shared_ptr<FileTransferDef> def) { sent.push_back(def); });
    wsm.ws->df = large_table();
    const qint64 rows = wsm.ws->df->row_count();

    int ticks_before_request = 0;
    QTimer timer;
    timer.setInterval(1);
    // Ticks are counted only while no request has come, so they measure how often the loop ran
    // during the write.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (sent.empty())
            ++ticks_before_request;
    });
    timer.start();
    CloudNodeQuickUpload(&threads.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node();
    // The write is asynchronous: nothing may be sent before ask_for_cloud_node returns.
    EXPECT_TRUE(sent.empty()) << "the request came before the call returned";
    ASSERT_EVENTUALLY(!sent.empty(), 60000);
    timer.stop();

    // At least three ticks show the event loop ran while the file was being written.
    EXPECT_GE(ticks_before_request, 3);
    ASSERT_EQ(sent.size(), 1u);
    const QString csv = sent[0]->source_path_list.value(0);
    // Reading the file back gives the same row count as the table sent.
    EXPECT_EQ(DataFrame::read_csv_file(csv)->row_count(), rows);
    EXPECT_TRUE(sent[0]->temporary_folder);
    EXPECT_TRUE(boxes->boxes.empty());
}

// What the status bar is told while the file is written, and a write that fails on the worker:
// logged and shown in an error box, no request, the folder removed.
TEST_F(QuickUploadWorkerTest, StatusWhileWritingAndAFailedWrite)
{
    // Threads are queued in inline_threads and run only when the test says so, so the state
    // between start and end can be checked.
    TestAppState deferred(TestAppState::Threads::DEFERRED);
    deferred.set_node();
    std::vector<std::shared_ptr<FileTransferDef>> sent;
    Subscription sub = deferred->signals.connect_to_on_file_transfer_request(
        [&](std::shared_ptr<FileTransferDef> def) { sent.push_back(def); });
    std::vector<std::pair<QString, QString>> events;
    Subscription shown = deferred->signals.connect_to_on_show_status_bar(
        [&](const QString& text) { events.emplace_back("show", text); });
    Subscription withdrawn = deferred->signals.connect_to_on_withdraw_status_bar(
        [&](const QString& text) { events.emplace_back("withdraw", text); });
    const struct {
        const char* what;
        QString tab_name;
        std::shared_ptr<DataFrame> df;
        bool remove_folder;
        QString status;
    } cases[] = {
        {"written", "Sales", table({"a"}, {{1}}), false, "Quick upload: writing Sales.csv (1 row)\u2026"},
        {"folder gone", "Gone", table({"a"}, {{1}, {2}}), true, "Quick upload: writing Gone.csv (2 rows)\u2026"},
        {"no rows", "a\x1b", table({"a"}, {}), false, "Quick upload: writing a_.csv (0 rows)\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        events.clear();
        boxes->boxes.clear();
        wsm.tab_name = c.tab_name;
        wsm.ws->df = c.df;

        CloudNodeQuickUpload(&deferred.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node();
        // Exactly one thread is waiting, and its csv_path tells the folder before anything is
        // written.
        ASSERT_EQ(deferred.inline_threads->pending(), 1);
        const auto* thread = dynamic_cast<QuickUploadCsvThread*>(deferred.inline_threads->pending_thread(0));
        ASSERT_TRUE(thread);
        const QString csv_path = thread->csv_path;
        const QString folder = QFileInfo(csv_path).path();
        EXPECT_TRUE(sent.empty());
        // The status is shown once, before the thread runs.
        EXPECT_EQ(events, (std::vector<std::pair<QString, QString>>{{"show", c.status}}));
        if (c.remove_folder) {
            // Removing the folder before the thread runs makes the write fail on the worker.
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }

        deferred.inline_threads->run();

        // The same text is withdrawn whether the write succeeds or fails.
        EXPECT_EQ(events, (std::vector<std::pair<QString, QString>>{{"show", c.status}, {"withdraw", c.status}}));
        if (c.remove_folder) {
            EXPECT_TRUE(sent.empty());
            ASSERT_EQ(boxes->boxes.size(), 1u);
            EXPECT_EQ(boxes->boxes[0].kind, "error");
            // The error names the tab, "Gone", not the file.
            EXPECT_TRUE(boxes->boxes[0].msg.startsWith("Quick upload of Gone failed:\n")) << boxes->boxes[0].msg.toStdString();
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]->source_path_list, QStringList{csv_path});
            // The file holds exactly the table's CSV text.
            EXPECT_EQ(read_file(csv_path), c.df->to_csv_bytes());
            EXPECT_TRUE(boxes->boxes.empty());
        }
    }
    // Only the folders of the requests still held are left.
    sent.clear();
    // No files remain, which also shows the failed upload's folder was removed.
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(", ").toStdString();
}

namespace {

// A hub of its own, with a ready node, whose transfer requests are kept.
struct RecordingHub {
    // Each hub has its own app state and a ready node, so uploads can be kept apart by state.
    explicit RecordingHub(TestAppState::Threads threads) : app(threads)
    {
        app.set_node();
        sub = app->signals.connect_to_on_file_transfer_request(
            [this](std::shared_ptr<FileTransferDef> def) { sent.push_back(def); });
    }

    TestAppState app;
    std::vector<std::shared_ptr<FileTransferDef>> sent;
    // Declared after sent, so it is disconnected before sent is destroyed.
    Subscription sub;
};

// The whole content of `name` in the open folder `folder`, reached through it.
QByteArray read_in(int folder, const QString& name)
{
    // Opened relative to the folder's descriptor; O_NOFOLLOW refuses a link of that name, so only
    // a real file in the held folder is read.
    const int fd = ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    QFile file;
    // QFile opened on a descriptor does not close it by default, so the descriptor is closed
    // separately.
    QByteArray bytes = file.open(fd, QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    file.close();
    ::close(fd);
    return bytes;
}

}  // namespace

// The CSV file is made in the folder the upload holds, through its descriptor: when the folder's
// name comes to stand for another folder between its making and the write (the held one moved
// away, another made in its place), nothing is written in that other folder, and the request's
// folder holds the table.
TEST_F(QuickUploadWorkerTest, TheFileIsWrittenInTheHeldFolderWhateverItsNameNamesBy)
{
    RecordingHub hub(TestAppState::Threads::DEFERRED);
    std::vector<std::shared_ptr<FileTransferDef>>& sent = hub.sent;

    CloudNodeQuickUpload(&hub.app.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node();
    ASSERT_EQ(hub.app.inline_threads->pending(), 1);
    const auto* thread = dynamic_cast<QuickUploadCsvThread*>(hub.app.inline_threads->pending_thread(0));
    ASSERT_TRUE(thread);
    // The folder is found from the waiting thread, before it writes anything.
    const QString folder = QFileInfo(thread->csv_path).path();
    const QString moved = folder + "-moved";
    // Between making and writing, the held folder is moved away and an empty folder of the same
    // name put in its place.
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);

    // Only now does the thread write.
    hub.app.inline_threads->run();

    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "written by its name into the folder now under it";
    const QByteArray csv = "region,amount\nnorth,10.0\n\"south, east\",2.5\n";
    EXPECT_EQ(read_file(moved + "/Sales.csv"), csv);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0]->temporary_folder);
    // The request's folder descriptor still reaches the moved folder, which holds the table.
    EXPECT_EQ(read_in(sent[0]->temporary_folder->descriptor(), "Sales.csv"), csv);
    EXPECT_TRUE(boxes->boxes.empty());
    // Drops the request, then removes both the folder made by the test and the moved one.
    sent.clear();
    QDir(folder).removeRecursively();
    QDir(moved).removeRecursively();
}

// A dropped upload (at quit): its thread writes nothing, and neither a request nor a box follows;
// its folder goes with the thread. Only the uploads of the hub that drops them are dropped.
TEST_F(QuickUploadWorkerTest, ADroppedUploadWritesAndRequestsNothing)
{
    // Two hubs with separate states, to show that dropping affects only one.
    RecordingHub dropping(TestAppState::Threads::DEFERRED);
    RecordingHub other(TestAppState::Threads::DEFERRED);
    TestAppState& deferred = dropping.app;
    CloudNodeQuickUpload(&deferred.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node();
    wsm.tab_name = "Other";
    // A second upload, named "Other", on the other hub.
    CloudNodeQuickUpload(&other.app.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node();
    ASSERT_EQ(deferred.inline_threads->pending(), 1);
    // The dropped upload's folder, taken from its waiting thread.
    const QString folder = QFileInfo(static_cast<QuickUploadCsvThread*>(deferred.inline_threads->pending_thread(0))->csv_path).path();
    const auto names = [](const std::vector<QuickUploadCsvThread::Writing>& writing) {
        QStringList list;
        for (const auto& w : writing)
            list << w.upload_name;
        return list;
    };
    EXPECT_EQ(names(QuickUploadCsvThread::being_written(&deferred.state)), QStringList{"Sales"});

    // drop_all returns what it dropped; a second call finds nothing.
    EXPECT_EQ(names(QuickUploadCsvThread::drop_all(&deferred.state)), QStringList{"Sales"});
    EXPECT_TRUE(QuickUploadCsvThread::being_written(&deferred.state).empty());
    EXPECT_TRUE(QuickUploadCsvThread::drop_all(&deferred.state).empty()) << "dropped once";
    // The other hub's upload is still listed as being written.
    EXPECT_EQ(names(QuickUploadCsvThread::being_written(&other.app.state)), QStringList{"Other"});
    // Only the thread's body runs, so the folder can be checked for writes before the thread
    // completes.
    deferred.inline_threads->run_body_only();
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    deferred.inline_threads->complete();

    EXPECT_TRUE(dropping.sent.empty());
    EXPECT_TRUE(boxes->boxes.empty());
    // After completion the dropped upload's folder is gone.
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The other hub's upload still writes and sends its request.
    other.app.inline_threads->run();
    ASSERT_EQ(other.sent.size(), 1u);
    EXPECT_EQ(QFileInfo(other.sent[0]->source_path_list.value(0)).fileName(), "Other.csv");
}
