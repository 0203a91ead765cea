// Names as they are, in the whole window: a name holding an escape, a line feed, a
// right-to-left override or a zero-width space is written out in every text that shows it, and
// what Ok answers for a kind that shows no preview of its own.

#include "tests/app/explore_window_fixture.h"

#include "app/worksheet_tab.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "remote_scout/node_file_explorer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_dialogs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTabBar>

using namespace korvanecore;

namespace {

class NameTextsWindowTest : public ExploreWindowTest {
protected:
    NodeFileExplorer* show_node_files()
    {
        pick(KRVConn::NODE_FILE);
        auto* node_files = dynamic_cast<NodeFileExplorer*>(window->state.active_conn_explorer);
        EXPECT_TRUE(node_files);
        return node_files;
    }

    static QString shown_name(const NavigateTreeExplorer& explorer, const QString& key)
    {
        return index_of(explorer, key).data(Qt::DisplayRole).toString();
    }

    QString running_scripts() const
    {
        auto* label = window->findChild<QLabel*>("running_scripts");
        return label && label->isVisible() ? label->text() : QString();
    }
};

}  // namespace

// Each name is written out ("\u001b", "\u000a", "\u202e", "\u200b") in the node tree, the
// key field, the Copy line, Ok's printed line and status line, the worksheet's tab name and tool
// tip (or the load's failure box and line, for a name the node refuses), a preview's error box,
// the running script's name and its answer's box, the S3 tree and key field, and the debug log;
// none of them holds the name raw.
TEST_F(NameTextsWindowTest, EveryTextThatShowsANameWritesItOut)
{
    struct Case {
        const char* name;
        QString mark;
        QString written;
        bool read;  // the node reads such a path (it refuses control characters in one)
    };
    const Case cases[] = {
        {"an escape", QString(QChar(0x1b)) + "[31m", "\\u001b[31m", false},
        {"a line feed", "\n", "\\u000a", false},
        {"a right-to-left override", QString(QChar(0x202e)), "\\u202e", true},
        {"a zero-width space", QString(QChar(0x200b)), "\\u200b", true},
    };
    const QString data = node_root() + "/data/";
    const QString scripts = node_root() + "/scripts/";
    const QString bucket = node_root() + "/buckets/" + local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET + "/";
    for (const Case& c : cases) {
        write(data + "uni" + c.mark + "RTL.csv", "a,b\n1,2\n");
        write(data + "empty" + c.mark + ".csv", "");
        write(scripts + "run" + c.mark + ".sh",
              "while [ ! -e '" + QFile::encodeName(scripts) + "go' ]; do sleep 0.02; done\nexit 3\n");
        write(bucket + "uni" + c.mark + "RTL.csv", "a,b\n1,2\n");
    }
    LogCapture log;
    ScopedDialogs dialogs;

    NodeFileExplorer* node_files = show_node_files();
    ASSERT_TRUE(node_files);
    ASSERT_TRUE(open_folder(*node_files, node_root() + "/data", data + "uni" + cases[0].mark + "RTL.csv"));
    ASSERT_TRUE(open_folder(*node_files, node_root() + "/scripts", scripts + "run" + cases[0].mark + ".sh"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString raw = "uni" + c.mark + "RTL";
        const QString written = "uni" + c.written + "RTL";
        const QString key = data + raw + ".csv";
        const auto writes_out = [&](const QString& text, const QString& what, const QString& raw_name,
                                    const QString& written_name) {
            EXPECT_TRUE(text.contains(written_name)) << what.toStdString() << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(raw_name)) << what.toStdString() << ": " << text.toStdString();
        };

        EXPECT_EQ(shown_name(*node_files, key), written + ".csv");
        prompts->boxes.clear();
        Q_EMIT node_files->navigate_tree_view->clicked(index_of(*node_files, key));
        EXPECT_EQ(key_field()->text(), FilePathUtil::printable(key));
        if (c.read) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return preview().widget && preview().widget->df; }, 5000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("error").empty(); }, 5000));
            writes_out(prompts->of_kind("error")[0].msg, "the preview's refusal", raw, written);
        }

        tab()._find_action("copy")->trigger();
        writes_out(status(), "the Copy line", raw, written);

        prompts->boxes.clear();
        press_ok();
        ASSERT_FALSE(answers.empty());
        writes_out(printed, "the printed line", raw, written);
        writes_out(status(), "the status line", raw, written);
        wait_for_reads();
        if (c.read) {
            const WorksheetTab& sheet = *desk().worksheets().back();
            const int at = window->tabs->indexOf(sheet.tab_widget);
            writes_out(window->tabs->tabText(at), "the tab name", raw, written);
            writes_out(window->tabs->tabToolTip(at), "the tab's tool tip", raw, written);
            back_to_explore();
        } else {
            ASSERT_EQ(prompts->of_kind("error").size(), 1u);
            writes_out(prompts->of_kind("error")[0].msg, "the load's failure box", raw, written);
            writes_out(status(), "the load's failure line", raw, written);
        }

        // A preview's failure names the file in its box.
        prompts->boxes.clear();
        const QString empty = data + "empty" + c.mark + ".csv";
        Q_EMIT node_files->navigate_tree_view->clicked(index_of(*node_files, empty));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("error").empty(); }, 5000));
        writes_out(prompts->of_kind("error")[0].msg, "the preview's error box", "empty" + c.mark,
                   "empty" + c.written);

        // A script's name while it runs and in its answer.
        prompts->boxes.clear();
        const QString script = scripts + "run" + c.mark + ".sh";
        Q_EMIT node_files->navigate_tree_view->clicked(index_of(*node_files, script));
        dialogs->item_answers.push_back({.text = "No", .ok = true});
        tab()._find_action("run_script")->trigger();
        writes_out(running_scripts(), "the running script", "run" + c.mark, "run" + c.written);
        if (c.read)
            write(scripts + "go", "");  // it ends with exit status 3 (the node refuses the others)
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("error").empty(); }, 10000));
        QFile::remove(scripts + "go");
        writes_out(prompts->of_kind("error")[0].details.value_or(QString()), "the script's answer",
                   "run" + c.mark, "run" + c.written);
        ASSERT_TRUE(QTest::qWaitFor([&] { return running_scripts().isEmpty(); }, 5000));
    }

    auto* s3 = [&] {
        pick(KRVConn::S3);
        return dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
    }();
    ASSERT_TRUE(s3 && s3->widget);
    browse(*s3, local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET);
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(*s3, "uni" + cases[0].mark + "RTL.csv").isValid(); }, 5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = "uni" + c.mark + "RTL.csv";
        EXPECT_EQ(shown_name(*s3, key), "uni" + c.written + "RTL.csv");
        Q_EMIT s3->navigate_tree_view->clicked(index_of(*s3, key));
        EXPECT_EQ(key_field()->text(), "uni" + c.written + "RTL.csv");
    }

    const auto logged = log.records();
    EXPECT_FALSE(logged.empty());
    for (const LogRecord& record : logged) {
        for (const Case& c : cases)
            EXPECT_FALSE(record.text.contains("uni" + c.mark + "RTL") || record.text.contains("empty" + c.mark) ||
                         record.text.contains("run" + c.mark))
                << c.name << ": " << record.text.toStdString();
    }
}

// Ok on a kind whose preview was never shown answers the default sampling, Top 1,000, in a
// fresh window and after another kind's preview in which "All" was chosen alike; stdout says so.
TEST_F(NameTextsWindowTest, OkOnAKindNeverPreviewedAnswersTopThousand)
{
    const QString top_thousand = "sampling_method=Top, sample_size=1000, sample_size_app=1000";
    ASSERT_TRUE(show_sqlite());
    press_ok();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(printed.contains(top_thousand)) << printed.toStdString();
    wait_for_reads();
    back_to_explore();

    // Another kind's preview, all rows chosen there.
    NodeFileExplorer* node_files = show_node_files();
    ASSERT_TRUE(node_files);
    const QString data = node_root() + "/data";
    write(data + "/all.csv", "a,b\n1,2\n3,4\n");
    ASSERT_TRUE(open_folder(*node_files, data, data + "/all.csv"));
    click_and_preview(*node_files, data + "/all.csv");
    preview().widget->ui.sampling_technique_combobox->setCurrentText("All");

    ASSERT_TRUE(show_sqlite());
    press_ok();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(printed.contains(top_thousand)) << printed.toStdString();
    EXPECT_EQ(answers[1]->conn_conf->sampling_method.value_or("None").toStdString(), "Top");
    EXPECT_EQ(answers[1]->conn_conf->sample_size, 1000);
    wait_for_reads();
}
