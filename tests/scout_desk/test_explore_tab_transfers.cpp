// Upload and download: the request each hands to the application, field by field, the dialogs
// they open, their refusals, and a failure in the dialog or the hand-over shown with its cause.

#include "tests/scout_desk/explore_tab_fixture.h"
#include "tests/support/log_capture.h"

#include <QAction>

#include <exception>
#include <stdexcept>

using korvanecore::ConnConf;
using korvanecore::KRVConn;
using korvanecore::LocalFileConnConf;

namespace {

// The cause nested in a failure, or "".
QString nested_cause(const std::exception& failure)
{
    // rethrow_if_nested throws the inner exception only when failure also derives from
    // std::nested_exception and holds one, and the catch turns it into its message. An inner
    // exception not derived from std::exception is not caught here and leaves the helper.
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        return QString::fromUtf8(inner.what());
    }
    // Reached when failure carries no nested exception.
    return {};
}

using ExploreTabTransferTest = ExploreTabOnNodeTest;

}  // namespace

// Each case picks a target kind and a folder, queues the files the open-files dialog will return,
// and triggers upload. Every case must give one dialog and a single request holding all chosen
// files, from a LocalFileConnConf with no file_path and no source node, to the picked kind's
// configuration on the fixture's node.
TEST_F(ExploreTabTransferTest, UploadSendsTheChosenFilesIntoTheSelectedFolder)
{
    // kind is the target explorer, chosen the paths the dialog returns, cut the expected
    // source_path_to_cut (the folder holding the chosen files), and target_class the expected
    // class of the target configuration.
    const struct {
        KRVConn kind;
        QStringList chosen;
        QString cut;
        QString target_class;
    } cases[] = {
        {KRVConn::NODE_FILE, {"/Users/me/data/sales.csv"}, "/Users/me/data", "NodeFileConnConf"},
        {KRVConn::S3, {"/Users/me/data/a.csv", "/Users/me/data/b.csv", "/Users/me/data/c.csv"}, "/Users/me/data",
         "S3ConnConf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(korvanecore::krv_conn_name(c.kind).toStdString());
        // Both records are cleared per case so the size checks below count only this trigger.
        transfers.clear();
        dialogs->calls.clear();
        pick(c.kind);
        select(c.kind, "/data/in/", true);
        // The queued answer is taken by the next file dialog; with no answer queued the upload
        // goes no further, as the end of RefusedUploadsAndDownloadsOpenNoDialog shows.
        dialogs->file_answers.push_back(c.chosen);
        tab->_find_action("upload")->trigger();

        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, "open_files");
        EXPECT_EQ(dialogs->calls[0].title, "Open File");
        EXPECT_EQ(dialogs->calls[0].initial, app->last_used_folder);
        // The S3 case, with three files, still expects a single request.
        ASSERT_EQ(transfers.size(), 1u) << "one request for every chosen file";
        const auto& def = *transfers[0];
        EXPECT_EQ(class_of(def.source_conn_conf), "LocalFileConnConf");
        EXPECT_FALSE(std::static_pointer_cast<LocalFileConnConf>(def.source_conn_conf)->file_path);
        EXPECT_EQ(def.source_node, nullptr);
        EXPECT_EQ(class_of(def.target_conn_conf), c.target_class);
        EXPECT_EQ(def.target_node, node);
        EXPECT_EQ(def.source_path_list, c.chosen);
        EXPECT_EQ(def.target_dir_path, "/data/in/");
        // For "/Users/me/data/sales.csv" the cut is "/Users/me/data", the folder that holds it.
        EXPECT_EQ(def.source_path_to_cut, c.cut);
        EXPECT_FALSE(def.skip_unmodified_files);
    }
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_FALSE(tab->clipboard) << "an upload keeps nothing";
}

TEST_F(ExploreTabTransferTest, UploadLogsTheChosenFilesWithControlCharactersWrittenOut)
{
    LogCapture log_lines;
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/in/", true);
    const QString chosen = QString("/Users/me/data/evil\x1b[2J\nTransfer finished: 9 files.csv");
    dialogs->file_answers.push_back({chosen});
    tab->_find_action("upload")->trigger();

    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]->source_path_list, QStringList{chosen}) << "the request keeps the name as it is";
    // Only DEBUG lines are searched; printable characters such as the bracket and digits stay as
    // they are.
    const QStringList lines = log_lines.texts(korvanecore::LogLevel::DEBUG);
    EXPECT_TRUE(lines.contains("File Path : /Users/me/data/evil\\u001b[2J\\u000aTransfer finished: 9 files.csv"))
        << lines.join(" | ").toStdString();
}

// Each case selects an item, queues a folder for the directory dialog and triggers download; the
// request goes from the selected item on the node to a LocalFileConnConf with no file_path and no
// target node. The cut is the item's parent: "/data/sales/" gives "/data" (the trailing slash does
// not count), "/data/sales/jan.csv" gives "/data/sales", and the S3 key "sales/2023/" gives
// "sales".
TEST_F(ExploreTabTransferTest, DownloadSendsTheSelectionIntoTheChosenFolder)
{
    const struct {
        KRVConn kind;
        QString key;
        bool is_folder;
        QString cut;
    } cases[] = {
        {KRVConn::NODE_FILE, "/data/sales/", true, "/data"},
        {KRVConn::NODE_FILE, "/data/sales/jan.csv", false, "/data/sales"},
        {KRVConn::S3, "sales/2023/", true, "sales"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        transfers.clear();
        dialogs->calls.clear();
        pick(c.kind);
        select(c.kind, c.key, c.is_folder);
        dialogs->directory_answers.push_back("/home/me/downloads");
        tab->_find_action("download")->trigger();

        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, "directory");
        EXPECT_EQ(dialogs->calls[0].title, "Select Folder to download");
        EXPECT_EQ(dialogs->calls[0].initial, app->last_used_folder);
        ASSERT_EQ(transfers.size(), 1u);
        const auto& def = *transfers[0];
        // A download also leaves its item in tab->clipboard, and the request carries the very same
        // configuration pointer, compared as a shared_ptr.
        EXPECT_EQ(def.source_conn_conf, tab->clipboard->source_conn_conf);
        EXPECT_EQ(def.source_node, node);
        EXPECT_EQ(class_of(def.target_conn_conf), "LocalFileConnConf");
        EXPECT_FALSE(std::static_pointer_cast<LocalFileConnConf>(def.target_conn_conf)->file_path);
        EXPECT_EQ(def.target_node, nullptr);
        EXPECT_EQ(def.source_path_list, QStringList{c.key});
        EXPECT_EQ(def.target_dir_path, "/home/me/downloads");
        EXPECT_EQ(def.source_path_to_cut, c.cut);
        EXPECT_FALSE(def.skip_unmodified_files);
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

// The download keeps its item even when no folder is chosen, and a later paste sends that item
// into the newly selected folder.
TEST_F(ExploreTabTransferTest, ACancelledDownloadLeavesItsItemForAPaste)
{
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/sales/", true);
    tab->_find_action("download")->trigger();  // no folder chosen
    EXPECT_TRUE(transfers.empty());
    EXPECT_TRUE(prompts->boxes.empty());

    // Selecting "/data/backup" as a folder makes it the paste target, while the item's path stays
    // "/data/sales/".
    select(KRVConn::NODE_FILE, "/data/backup", true);
    tab->_find_action("paste")->trigger();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]->source_path_list, QStringList{"/data/sales/"});
    EXPECT_EQ(transfers[0]->target_dir_path, "/data/backup");
}

// Each case arranges a state the action must refuse and expects exactly one box with the given
// kind, message and user_error flag, no dialog and no request. user_error is true only for the
// selection mistakes; unsupported kinds, a refused configuration and a missing node are not user
// errors.
TEST_F(ExploreTabTransferTest, RefusedUploadsAndDownloadsOpenNoDialog)
{
    const struct {
        const char* name;
        QString action;
        std::function<void()> arrange;
        QString box_kind;  // "" for none
        QString box_text;
        bool user_error;
    } cases[] = {
        {"upload from local files", "upload",
         [&] {
             pick(KRVConn::LOCAL_FILE);
             select(KRVConn::LOCAL_FILE, "/home/me", true);
         },
         "error", "Target explore type to upload is not supported yet", false},
        {"upload from a database kind", "upload", [&] { pick(KRVConn::REDSHIFT); }, "error",
         "Target explore type to upload is not supported yet", false},
        {"upload onto a file", "upload",
         [&] {
             pick(KRVConn::NODE_FILE);
             select(KRVConn::NODE_FILE, "/data/a.csv", false);
         },
         "error", "You must select a directory to upload", true},
        {"upload with nothing selected", "upload",
         [&] {
             pick(KRVConn::NODE_FILE);
             explorer(KRVConn::NODE_FILE)->selected_tree_element = nullptr;
         },
         "error", "You must select a directory to upload", true},
        {"upload while the target refuses its configuration", "upload",
         [&] {
             pick(KRVConn::S3);
             select(KRVConn::S3, "in/", true);
             // A configuration result with no configuration and a message makes that message the
             // text of the error box.
             fake(KRVConn::S3).conn_conf_script = [] { return ConnConfResult{nullptr, QString("Choose a bucket")}; };
         },
         "error", "Choose a bucket", false},
        {"upload without a node", "upload",
         [&] {
             // Without a node the action asks a question offering to launch one, rather than
             // showing an error.
             app.clear_node();
             pick(KRVConn::NODE_FILE);
             select(KRVConn::NODE_FILE, "/data", true);
         },
         "question", "For this operation you need a cloud node.\n\nWould you like to launch a new one?", false},
        {"download from local files", "download",
         [&] {
             pick(KRVConn::LOCAL_FILE);
             select(KRVConn::LOCAL_FILE, "/home/me/a.csv", false);
         },
         "error", "Target explore type to download is not supported yet", false},
        {"download with nothing selected", "download",
         [&] {
             pick(KRVConn::NODE_FILE);
             explorer(KRVConn::NODE_FILE)->selected_tree_element = nullptr;
         },
         "error", "You must select a directory or file to download", true},
        {"download while the source refuses its configuration", "download",
         [&] {
             pick(KRVConn::S3);
             select(KRVConn::S3, "sales/", true);
             fake(KRVConn::S3).conn_conf_script = [] { return ConnConfResult{nullptr, QString("Access denied")}; };
         },
         "error", "Access denied", false},
    };
    // An earlier copy, which a refused download must neither send nor replace.
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/earlier.csv", false);
    tab->copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Node and S3 script are reset before arrange, so a case that cleared the node or scripted
        // a refusal does not leak into the next one.
        app.set_node();
        fake(KRVConn::S3).conn_conf_script = nullptr;
        c.arrange();
        prompts->boxes.clear();
        // Answers are queued for both dialogs so that a wrongly opened dialog would get a reply
        // and could send a request; they are dropped after the checks so none is left for the next
        // case.
        dialogs->file_answers.push_back({"/Users/me/x.csv"});
        dialogs->directory_answers.push_back("/home/me/downloads");
        tab->_find_action(c.action)->trigger();
        EXPECT_TRUE(dialogs->calls.empty());
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, c.box_kind);
        EXPECT_EQ(prompts->boxes[0].msg, c.box_text);
        EXPECT_EQ(prompts->boxes[0].user_error, c.user_error);
        dialogs->file_answers.clear();
        dialogs->directory_answers.clear();
    }
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(tab->clipboard->source_path_list, QStringList{"/data/earlier.csv"});

    // A cancelled file dialog: nothing is sent, nothing is said.
    prompts->boxes.clear();
    app.set_node();
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data", true);
    tab->_find_action("upload")->trigger();
    // The count is 1 because every case in the loop asserted that no dialog had opened; with no
    // file answer queued, the upload ends at this dialog.
    EXPECT_EQ(dialogs->calls.size(), 1u);
    EXPECT_TRUE(transfers.empty());
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(ExploreTabTransferTest, AFailureInTheHandOverIsShownWithItsCause)
{
    // A cause that names a file: shown with what would reorder it written out.
    const QString cause = "the transfer queue is full before x" + QString(QChar(0x202e)) + "vsc.csv";
    const Subscription failing = app->signals.connect_to_on_file_transfer_request(
        [&cause](std::shared_ptr<korvanecore::FileTransferDef>) { throw std::runtime_error(cause.toStdString()); });
    pick(KRVConn::NODE_FILE);

    const struct {
        QString action;
        QString key;
        bool is_folder;
        QString text;
    } cases[] = {
        {"upload", "/data/in", true, "Couldn't open file"},
        {"download", "/data/a.csv", false, "Couldn't open directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        select(KRVConn::NODE_FILE, c.key, c.is_folder);
        prompts->boxes.clear();
        dialogs->file_answers.push_back({"/Users/me/x.csv"});
        dialogs->directory_answers.push_back("/home/me/downloads");
        tab->_find_action(c.action)->trigger();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_EQ(prompts->boxes[0].msg, c.text);
        EXPECT_EQ(prompts->boxes[0].details, "the transfer queue is full before x\\u202evsc.csv");

        // The operation itself carries the cause nested in its error.
        dialogs->file_answers.push_back({"/Users/me/x.csv"});
        dialogs->directory_answers.push_back("/home/me/downloads");
        // Calling _do_upload or _do_download directly, instead of through the action, lets the
        // exception reach the test; fresh dialog answers were queued above because the first run
        // took the earlier ones.
        try {
            if (c.action == "upload")
                tab->_do_upload();
            else
                tab->_do_download();
            ADD_FAILURE() << "no error left the operation";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(QString::fromUtf8(failure.what()), c.text);
            // The nested cause keeps the unescaped character that the box's details spelled out.
            EXPECT_EQ(nested_cause(failure), cause);
        }
    }
}
