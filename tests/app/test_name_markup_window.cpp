// Names as they are written, in every label, tool tip, tab and status line of the window: a
// name holding "<b>", "<i>", "<u>", "&" and a right-to-left override is never read as markup
// nor as a shortcut mark, and its override is written out ("\u202e"), after a load from every
// kind of source and at the start on a node folder so named.

#include "tests/app/explore_window_fixture.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "tests/support/shown_texts.h"

#include <QLabel>
#include <QStatusBar>
#include <QTabBar>

using namespace korvanecore;

namespace {

// Found in every rendering of the name, right or wrong: what the walk looks for.
const QString TOKEN = QStringLiteral("zq");
// A name whose markup Qt would read ("<b>" bold, "<u>" underlined), whose "&" a tab would take
// as a shortcut mark, and whose override would reorder what follows it.
const QString NAME = "<b>zq<i> & <u>y" + QString(QChar(0x202e)) + "z";

struct Shown {
    QString where;
    QString text;
};

QString where(const QWidget& widget, const char* what)
{
    return QString::fromLatin1(widget.metaObject()->className()) + " " + widget.objectName() + " " + what;
}

// Every text the window shows, as the user reads it: labels, tool tips, tabs, the status line
// and the window's title.
std::vector<Shown> shown_in(QMainWindow& window)
{
    std::vector<Shown> shown{{"window title", window.windowTitle()},
                             {"status line", window.statusBar()->currentMessage()}};
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (!widget->toolTip().isEmpty())
            shown.push_back({where(*widget, "tool tip"), shown_texts::of_tool_tip(widget->toolTip())});
        if (auto* label = qobject_cast<QLabel*>(widget))
            shown.push_back({where(*widget, "text"), shown_texts::of_label(*label)});
        if (auto* bar = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < bar->count(); ++i) {
                shown.push_back({where(*widget, "tab text"), shown_texts::of_tab(bar->tabText(i))});
                shown.push_back({where(*widget, "tab tool tip"), shown_texts::of_tool_tip(bar->tabToolTip(i))});
            }
        }
    }
    return shown;
}

// Each text that shows the name shows it as `written`; returns where the name was seen.
QStringList expect_written(QMainWindow& window, const QString& written)
{
    QStringList seen;
    for (const Shown& s : shown_in(window)) {
        if (!s.text.contains(TOKEN))
            continue;
        seen << s.where;
        EXPECT_TRUE(s.text.contains(written)) << s.where.toStdString() << " shows: " << s.text.toStdString();
    }
    return seen;
}

bool seen_in(const QStringList& seen, const QString& place)
{
    return std::any_of(seen.begin(), seen.end(), [&](const QString& s) { return s.contains(place); });
}

class NameMarkupWindowTest : public ExploreWindowTest {
protected:
    // Ok, the worksheet open, and the places every load shows its source in.
    void load_and_walk(const QString& written)
    {
        press_ok();
        wait_for_reads();
        ASSERT_EQ(desk().worksheets().size(), ++_loads);
        ASSERT_TRUE(prompts->of_kind("error").empty()) << prompts->of_kind("error")[0].msg.toStdString();
        const QStringList seen = expect_written(*window, written);
        for (const QString place : {"source_label text", "source_label tool tip", "tab tool tip"})
            EXPECT_TRUE(seen_in(seen, place)) << place.toStdString() << " not seen in " << seen.join(", ").toStdString();
        back_to_explore();
    }

private:
    std::size_t _loads = 0;
};

}  // namespace

TEST_F(NameMarkupWindowTest, LabelsToolTipsTabsAndStatusLinesShowANameAsWrittenOnEveryKindOfSource)
{
    const QString written = FilePathUtil::printable(NAME);
    ASSERT_TRUE(written.contains("\\u202e"));

    // Local Files: the path typed into the key field.
    const QString local = home_dir.path() + "/" + NAME + ".csv";
    write(local, "a,b\n1,2\n");
    pick(KRVConn::LOCAL_FILE);
    key_field()->setText(local);
    load_and_walk(written);
    // The tab shows the name itself, "&" as "&".
    EXPECT_TRUE(seen_in(expect_written(*window, written), "tab text"));

    // Cloud Node Files: the row clicked.
    const QString node_file = node_root() + "/data/" + NAME + ".csv";
    write(node_file, "a,b\n1,2\n");
    pick(KRVConn::NODE_FILE);
    auto* node_files = dynamic_cast<NavigateTreeExplorer*>(window->state.active_conn_explorer);
    ASSERT_TRUE(node_files);
    ASSERT_TRUE(open_folder(*node_files, node_root() + "/data", node_file));
    click_and_preview(*node_files, node_file);
    load_and_walk(written);

    // S3: the key clicked in the sample bucket.
    write(node_root() + "/buckets/" + local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET + "/" + NAME + ".csv", "a,b\n1,2\n");
    pick(KRVConn::S3);
    auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
    ASSERT_TRUE(s3 && s3->widget);
    browse(*s3, local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET);
    ASSERT_EVENTUALLY(index_of(*s3, NAME + ".csv").isValid(), 5000);
    click_and_preview(*s3, NAME + ".csv");
    load_and_walk(written);

    // A database: the name in the query, which the source names.
    RelationalExplorer* sqlite = show_sqlite();
    ASSERT_TRUE(sqlite);
    sqlite->sql_query_widget->sql_query_text_edit->setPlainText("select '" + NAME + "' as name");
    load_and_walk(written);
}

// The status line at the start names the node folder, written out; it and its tool tip show
// the name as written.
TEST_F(NameMarkupWindowTest, TheStartNamesTheNodeFolderAsWritten)
{
    window.reset();
    const QString root = node_dir.path() + "/" + NAME;
    window = std::make_unique<ScoutMainWindow>(ScoutMainWindowArgs{.node_root = root});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(status().toStdString(), ("Local test node: " + FilePathUtil::printable(root)).toStdString());
    const QStringList seen = expect_written(*window, FilePathUtil::printable(NAME));
    EXPECT_TRUE(seen_in(seen, "status line"));
    EXPECT_TRUE(seen_in(seen, "QStatusBar  tool tip")) << seen.join(", ").toStdString();
}
