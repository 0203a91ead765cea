// Answers to the task: Ok of a load (sampling, node, engine), Ok of a save or path task,
// quick load, Cancel, and the notebook shortcut for node files.

#include "tests/scout_desk/explore_tab_fixture.h"

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "tests/support/scoped_overrides.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

using namespace korvanecore;

namespace {

// One recorded request to open an external-service web page. The fields follow the order the tests
// compare, not the order of the signal's arguments.
struct PageRequest {
    QString ext_svc_name, local_url, tab_name, tool_tip;
    std::shared_ptr<CloudNode> node;
};

}  // namespace

// Adds Ok and Cancel clicks, a canned preview, and a record of notebook page requests to the
// shared Explore tab fixture.
class ExploreAnswersTest : public ExploreTabTest {
protected:
    ExploreAnswersTest()
    {
        // The connection is held in _page_subscription, so page requests are recorded for as long
        // as the fixture object exists.
        _page_subscription = app->signals.connect_to_on_open_ext_svc_web_page(
            [this](QString name, QString url, std::shared_ptr<CloudNode> node, QString tab_name, QString tool_tip) {
                // The signal passes the node before the tab name and tool tip. Here the arguments
                // are rearranged into PageRequest's field order.
                pages.push_back({name, url, tab_name, tool_tip, node});
            });
    }

    // Clicking the button box's standard buttons runs the same handlers as a user's click.
    void ok() { tab->button_box->button(QDialogButtonBox::Ok)->click(); }
    void cancel() { tab->button_box->button(QDialogButtonBox::Cancel)->click(); }

    // Puts a table into the preview and sets its rows field, as a shown preview would.
    void show_preview(const QString& rows_text)
    {
        // A two-row frame with an estimated total of 100000 rows. The tests only use the rows
        // field and the sampling settings this display makes available.
        tab->preview_manager->display({.df = DataFrame::from_csv("a,b\n1,2\n3,4\n"), .estimated_total_rows = 100000});
        // The text is set as the user would type it, for example "1,000" with a group separator.
        tab->preview_manager->widget->ui.read_rows_app_line_edit->setText(rows_text);
    }

    // Records a failure unless there is exactly one answer, but still returns the last one. It
    // returns nullptr when there is none, so the callers' ASSERT_TRUE stops the test.
    std::shared_ptr<ExploreResult> only_result()
    {
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? nullptr : answers.back().result;
    }

    // Filled by the subscription above; tests clear it between cases.
    std::vector<PageRequest> pages;

private:
    Subscription _page_subscription;
};

// Nothing previewed, nothing chosen: the default sampling, Top 1,000, on pandas.
TEST_F(ExploreAnswersTest, OkLoadWithoutAPreviewGivesTheDefaultSamplingAndPandas)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    pick(KRVConn::NODE_FILE);
    // No preview is shown, so the answer cannot take any sampling values from the preview widget.
    tab->selected_key_line_edit->setText("/data/sales.csv");
    ok();

    auto result = only_result();
    ASSERT_TRUE(result);
    // The answer carries the tab's own task object, and the result it emits is the one the tab
    // keeps in explore_result.
    EXPECT_EQ(answers[0].task, tab->explore_task);
    EXPECT_EQ(result, tab->explore_result);
    auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(result->conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->file_path, "/data/sales.csv");
    // With nothing chosen, both the application size and the node size are 1000 and the method is
    // "Top".
    EXPECT_EQ(conf->sample_size_app, 1000);
    EXPECT_EQ(conf->sample_size, 1000);
    EXPECT_EQ(conf->sampling_method, "Top");
    EXPECT_TRUE(std::dynamic_pointer_cast<PandasEngConf>(result->eng_conf));
    EXPECT_FALSE(result->cancelled);
    // A load answer carries no filter.
    EXPECT_EQ(result->filter_str, std::nullopt);
}

TEST_F(ExploreAnswersTest, OkLoadCopiesTheSamplingChoice)
{
    // Local files read the application's rows on the node too; other kinds keep the node's rows.
    const struct {
        KRVConn kind;
        qint64 expected_sample_size;
    } cases[] = {{KRVConn::LOCAL_FILE, 1000}, {KRVConn::S3, 5000}, {KRVConn::NODE_FILE, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(krv_conn_name(c.kind).toStdString());
        answers.clear();
        make_tab(task_of({.mode = ExploreMode::LOAD}));
        pick(c.kind);
        tab->selected_key_line_edit->setText("/data/sales.csv");
        show_preview("1,000");
        // The settings object returned here is the one Ok reads, so writing through the pointer
        // changes the answer without touching the widgets.
        auto settings = tab->preview_manager->get_selected_sampling_settings();
        settings->sample_size_node = 5000;
        settings->engine = KRVEng::DASK;
        // The combobox's current text becomes sampling_method in the answer.
        tab->preview_manager->widget->ui.sampling_technique_combobox->setCurrentText("Random");

        ok();

        auto result = only_result();
        ASSERT_TRUE(result);
        // sample_size_app is 1000 for every kind, since it comes from the rows field and not from
        // the settings.
        EXPECT_EQ(result->conn_conf->sample_size_app, 1000);
        EXPECT_EQ(result->conn_conf->sample_size, c.expected_sample_size);
        EXPECT_EQ(result->conn_conf->sampling_method, "Random");
        EXPECT_TRUE(std::dynamic_pointer_cast<DaskEngConf>(result->eng_conf));
    }
}

TEST_F(ExploreAnswersTest, EngineTable)
{
    const struct {
        std::optional<KRVEng> engine;
        KRVEng expected;
    } cases[] = {{KRVEng::DASK, KRVEng::DASK},
                 {KRVEng::RAPIDS, KRVEng::RAPIDS},
                 {KRVEng::RAPIDS_MULTI, KRVEng::RAPIDS_MULTI},
                 {KRVEng::SPARK, KRVEng::SPARK},
                 {KRVEng::PANDAS, KRVEng::PANDAS},
                 {std::nullopt, KRVEng::PANDAS}};
    // The tab and its preview are built once. Each case changes only the engine and clicks Ok
    // again; answers is cleared each time so only_result sees that click's answer.
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    pick(KRVConn::S3);
    show_preview("10");
    for (const auto& c : cases) {
        // A missing engine falls back to pandas, as the last row of cases expects.
        SCOPED_TRACE(c.engine ? krv_eng_name(*c.engine).toStdString() : "none");
        answers.clear();
        tab->preview_manager->get_selected_sampling_settings()->engine = c.engine;
        ok();
        auto result = only_result();
        ASSERT_TRUE(result && result->eng_conf);
        EXPECT_EQ(result->eng_conf->kind(), c.expected);
    }
}

TEST_F(ExploreAnswersTest, NodeOfTheAnswer)
{
    const struct {
        const char* name;
        KRVConn kind;
        bool node_ready;
        bool expect_node;
    } cases[] = {{"local files never carry a node", KRVConn::LOCAL_FILE, true, false},
                 {"S3 without a ready node", KRVConn::S3, false, false},
                 {"S3 with a ready node", KRVConn::S3, true, true},
                 {"a database with a ready node", KRVConn::POSTGRESQL, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        // The node is set or cleared before make_tab, so the tab starts with that node state.
        std::shared_ptr<CloudNode> node;
        if (c.node_ready)
            node = app.set_node("node-2");
        else
            app.clear_node();
        make_tab(task_of({.mode = ExploreMode::LOAD}));
        pick(c.kind);
        tab->selected_key_line_edit->setText("/x/y.csv");
        ok();
        auto result = only_result();
        ASSERT_TRUE(result);
        // A node is attached only when one is ready and the kind is not LOCAL_FILE. S3 and a
        // database both carry it.
        EXPECT_EQ(result->node, c.expect_node ? node : nullptr);
    }
}

TEST_F(ExploreAnswersTest, ErrorsFromTheExplorerStopTheAnswer)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));

    // An error text ends Ok and quick load without a result or an event. S3 shows none itself,
    // so the tab shows it; a database explorer has shown its own, so the tab shows none.
    pick(KRVConn::S3);
    const QString s3_error = "Please select ['.csv', '.parquet'] files or a directory only";
    // conn_conf_script replaces what the fake's get_conn_conf returns. A null configuration with a
    // message is an error result.
    fake(KRVConn::S3).conn_conf_script = [s3_error] { return ConnConfResult{nullptr, s3_error}; };
    tab->selected_key_line_edit->setText("notes.txt");
    ok();
    // Quick load asks the explorer for its configuration too, hence two get_conn_conf calls and
    // two identical error boxes.
    app->signals.on_quick_load();
    EXPECT_EQ(fake(KRVConn::S3).get_conn_conf_calls, 2);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(tab->explore_result, nullptr);
    ASSERT_EQ(prompts->of_kind("error").size(), 2u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, s3_error);
    EXPECT_EQ(prompts->of_kind("error")[1].msg, s3_error);
    // Boxes are cleared so the MYSQL part can check that nothing new is shown.
    prompts->boxes.clear();

    pick(KRVConn::MYSQL);
    // For a database kind the error is expected to be the explorer's own concern: the tab shows no
    // box and gives no answer.
    fake(KRVConn::MYSQL).conn_conf_script = [] { return ConnConfResult{nullptr, QString("Port field is not valid")}; };
    ok();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(prompts->boxes.empty());

    // An empty error text is no error.
    fake(KRVConn::MYSQL).conn_conf_script = [] {
        // The configuration returned need not match the picked kind; an S3ConnConf from the MYSQL
        // fake is still answered.
        return ConnConfResult{std::make_shared<S3ConnConf>(), QString("")};
    };
    ok();
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ExploreAnswersTest, RowsTextThatIsNotANumberLoadsZeroApplicationRows)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    pick(KRVConn::S3);
    tab->selected_key_line_edit->setText("/data/sales.csv");
    show_preview("12a");  // the rows field empties invalid text
    // The field rejects "12a" and ends up empty rather than keeping partial digits.
    EXPECT_EQ(tab->preview_manager->widget->ui.read_rows_app_line_edit->text(), "");
    ok();
    auto result = only_result();
    ASSERT_TRUE(result);
    // Empty rows text is read as 0 application rows, and no error box is raised for it.
    EXPECT_EQ(result->conn_conf->sample_size_app, 0);
    EXPECT_TRUE(prompts->of_kind("error").empty());
}

TEST_F(ExploreAnswersTest, NoActiveExplorerMeansNoAnswer)
{
    for (ExploreMode mode : {ExploreMode::LOAD, ExploreMode::SAVE}) {
        make_tab(task_of({.mode = mode}));
        // With no active explorer, Ok and quick load both end silently, in load and save modes
        // alike.
        app->active_conn_explorer = nullptr;
        tab->selected_key_line_edit->setText("out.csv");
        ok();
        app->signals.on_quick_load();
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(prompts->boxes.empty());
    }
}

TEST_F(ExploreAnswersTest, SaveTargetMustEndInCsvOrParquet)
{
    const struct {
        ExploreMode mode;
        QString key;
        bool passes;
    } cases[] = {{ExploreMode::SAVE, "out.parquet", true},  {ExploreMode::SAVE, "out.csv", true},
                 {ExploreMode::SAVE, "out.CSV", false},     {ExploreMode::SAVE, "out.parq", false},
                 {ExploreMode::SAVE, "", false},            {ExploreMode::SAVE, "out.csv ", false},
                 {ExploreMode::SELECT_PATH, "data.csv", true}, {ExploreMode::SELECT_PATH, "/data/", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE((QString::number(static_cast<int>(c.mode)) + " '" + c.key + "'").toStdString());
        answers.clear();
        prompts->boxes.clear();
        // A ready node is set so that a passing answer can be checked against current_ready_node.
        app.set_node("node-3");
        make_tab(task_of({.mode = c.mode}));
        pick(KRVConn::NODE_FILE);
        tab->selected_key_line_edit->setText(c.key);
        // A preview is shown even though save and path answers must ignore it.
        show_preview("1,000");
        ok();
        if (c.passes) {
            auto result = only_result();
            ASSERT_TRUE(result);
            EXPECT_TRUE(prompts->boxes.empty());
            auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(result->conn_conf);
            ASSERT_TRUE(conf);
            EXPECT_EQ(conf->file_path, c.key);
            // The configuration as the explorer made it: no sampling, no engine.
            EXPECT_EQ(conf->sample_size, std::nullopt);
            EXPECT_EQ(conf->sample_size_app, std::nullopt);
            EXPECT_EQ(conf->sampling_method, std::nullopt);
            EXPECT_EQ(result->eng_conf, nullptr);
            EXPECT_EQ(result->node, app->current_ready_node());
        } else {
            EXPECT_TRUE(answers.empty());
            const auto errors = prompts->of_kind("error");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].msg, "Selected output must end with \n '.csv' or '.parquet");
            // The suffix error is shown with user_error false.
            EXPECT_FALSE(errors[0].user_error);
            // The suffix check runs before the explorer is asked, so a rejected key never reaches
            // get_conn_conf.
            EXPECT_EQ(fake(KRVConn::NODE_FILE).get_conn_conf_calls, 0);
        }
    }
}

TEST_F(ExploreAnswersTest, QuickLoadTakesTheTopFiftyThousandOnPandas)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    pick(KRVConn::S3);
    show_preview("1,000");
    // Spark is chosen on purpose: quick load must override it with pandas.
    tab->preview_manager->get_selected_sampling_settings()->engine = KRVEng::SPARK;
    fake(KRVConn::S3).conn_conf_script = [] {
        auto conf = std::make_shared<S3ConnConf>();
        conf->sample_size_app = 77;
        return ConnConfResult{conf, std::nullopt};
    };

    app->signals.on_quick_load();

    auto result = only_result();
    ASSERT_TRUE(result);
    // Quick load writes "TOP" in upper case (Ok writes "Top") and forces 50000 node rows. It keeps
    // the explorer's application size of 77.
    EXPECT_EQ(result->conn_conf->sampling_method, "TOP");
    EXPECT_EQ(result->conn_conf->sample_size, 50000);
    EXPECT_EQ(result->conn_conf->sample_size_app, 77);
    EXPECT_TRUE(std::dynamic_pointer_cast<PandasEngConf>(result->eng_conf));
}

TEST_F(ExploreAnswersTest, QuickLoadInASaveOrPathTaskTakesTheSaveRoad)
{
    for (ExploreMode mode : {ExploreMode::SAVE, ExploreMode::SELECT_PATH}) {
        SCOPED_TRACE(static_cast<int>(mode));
        answers.clear();
        prompts->boxes.clear();
        make_tab(task_of({.mode = mode}));
        // In save and select-path tasks quick load applies the same suffix rule as Ok and leaves
        // the configuration unsampled.
        pick(KRVConn::LOCAL_FILE);

        tab->selected_key_line_edit->setText("/home/u/model.pickle");
        app->signals.on_quick_load();
        EXPECT_TRUE(answers.empty());
        ASSERT_EQ(prompts->of_kind("error").size(), 1u);
        EXPECT_EQ(prompts->of_kind("error")[0].msg, "Selected output must end with \n '.csv' or '.parquet");

        tab->selected_key_line_edit->setText("/home/u/out.csv");
        app->signals.on_quick_load();
        auto result = only_result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->eng_conf, nullptr);
        EXPECT_EQ(result->conn_conf->sampling_method, std::nullopt);
        EXPECT_EQ(result->conn_conf->sample_size, std::nullopt);
    }
}

TEST_F(ExploreAnswersTest, QuickLoadIsAnsweredOnlyByTheTabOfTheActiveExplorer)
{
    auto other_log = std::make_shared<QStringList>();
    // A second tab on the same application state, with its own log. Its explorers must not be
    // called, and it must not answer.
    ExploreTab other(AppDef::TAB_ID_EXPLORE, "Other", &app.state, task_of({.mode = ExploreMode::LOAD}),
                     TabState::UNKNOWN, fake_registry(other_log));
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    // Picking a kind makes this tab's LOCAL_FILE explorer the active one. Only the tab owning the
    // active explorer answers quick load.
    pick(KRVConn::LOCAL_FILE);
    tab->selected_key_line_edit->setText("/data/a.csv");

    app->signals.on_quick_load();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].task, tab->explore_task);
    EXPECT_EQ(other.explore_result, nullptr);
    EXPECT_TRUE(other_log->isEmpty());
}

TEST_F(ExploreAnswersTest, CancelAnswersEveryTime)
{
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    // Cancel needs no kind or key, and it answers on every click with a new result object.
    cancel();
    cancel();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].result->cancelled);
    EXPECT_TRUE(answers[1].result->cancelled);
    EXPECT_NE(answers[0].result, answers[1].result);
    // A cancel result carries neither a connection nor an engine configuration.
    EXPECT_EQ(answers[1].result->conn_conf, nullptr);
    EXPECT_EQ(answers[1].result->eng_conf, nullptr);

    // Cancel after Ok replaces the answer and fires again.
    pick(KRVConn::LOCAL_FILE);
    tab->selected_key_line_edit->setText("/data/a.csv");
    ok();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(tab->explore_result->cancelled);
    cancel();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(tab->explore_result->cancelled);
    // After Cancel, explore_result is the latest answer's result, replacing the earlier Ok result.
    EXPECT_EQ(tab->explore_result, answers[3].result);
}

TEST_F(ExploreAnswersTest, NodeFilesThatAreNotDataOpenInTheNotebook)
{
    const struct {
        KRVConn kind;
        QString key;
        bool notebook;
    } cases[] = {{KRVConn::NODE_FILE, "/home/ubuntu/work/a.ipynb", true},
                 {KRVConn::NODE_FILE, "/home/ubuntu/work/a.csv", false},
                 {KRVConn::NODE_FILE, "/home/ubuntu/work/a.parquet", false},
                 {KRVConn::LOCAL_FILE, "/home/me/a.ipynb", false}};
    // One node named "lab" is used for every case. The expected tab name and tool tip are built
    // from that name.
    auto node = app.set_node("lab");
    for (bool quick : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((c.key + (quick ? " quick" : " ok")).toStdString());
            answers.clear();
            pages.clear();
            make_tab(task_of({.mode = ExploreMode::LOAD}));
            pick(c.kind);
            tab->selected_key_line_edit->setText(c.key);
            if (quick)
                app->signals.on_quick_load();
            else
                ok();
            if (c.notebook) {
                EXPECT_TRUE(answers.empty());
                EXPECT_EQ(tab->explore_result, nullptr);
                ASSERT_EQ(pages.size(), 1u);
                EXPECT_EQ(pages[0].ext_svc_name, "jupyter_lab");
                // The node's home prefix "/home/ubuntu/" is removed, leaving "work/a.ipynb" after
                // the fixed address prefix.
                EXPECT_EQ(pages[0].local_url, "http://127.0.0.1:{port}/doc/tree/work/a.ipynb");
                EXPECT_EQ(pages[0].node, node);
                EXPECT_EQ(pages[0].tab_name, "lab notebook");
                EXPECT_EQ(pages[0].tool_tip, "jupyter notebook on lab");
            } else {
                EXPECT_EQ(answers.size(), 1u);
                EXPECT_TRUE(pages.empty());
            }
        }
    }
}

TEST(ExploreTabNotebook, WhichPathsOpenInTheNotebook)
{
    const struct {
        std::optional<QString> path;
        bool expected;
    } cases[] = {{std::nullopt, false},      {QString(""), false},       {QString("/d/a.csv"), false},
                 {QString("/d/a.parquet"), false}, {QString("/d/aparquet"), false}, {QString("/d/"), false},
                 {QString("/d/a.ipynb"), true},   {QString("/d/a.txt"), true},      {QString("/d/a.py"), true},
                 {QString("/d/a.CSV"), true},     {QString("/d/a.PARQUET"), true}};
    // Null, empty and trailing-slash paths never open. Paths ending in lowercase "csv" or
    // "parquet" do not open either, even without a dot ("/d/aparquet"). Any other ending,
    // including upper-case "CSV", opens in the notebook.
    for (const auto& c : cases)
        EXPECT_EQ(ExploreTab::_can_be_opened_with_notebook(c.path), c.expected) << c.path.value_or("none").toStdString();
}

TEST_F(ExploreAnswersTest, NotebookAddresses)
{
    const QString prefix = "http://127.0.0.1:{port}/doc/tree/";
    const struct {
        const char* name;
        bool local_node;
        bool windows;
        QString home;
        QString path;
        QString expected;
    } cases[] = {
        {"node home removed", false, false, "/home/me", "/home/ubuntu/work/a.ipynb", prefix + "work/a.ipynb"},
        {"only the leading node home", false, false, "/home/me", "/home/ubuntu/x/home/ubuntu/y.ipynb",
         prefix + "x/home/ubuntu/y.ipynb"},
        {"other absolute paths kept", false, false, "/home/me", "/data/a.ipynb", prefix + "/data/a.ipynb"},
        {"remote node: backslashes kept", false, true, "C:\\Users\\u1", "C:\\Users\\u1\\nb\\a.ipynb",
         prefix + "C%3A%5CUsers%5Cu1%5Cnb%5Ca.ipynb"},
        {"local node on Windows", true, true, "C:\\Users\\u1", "C:\\Users\\u1\\nb\\a.ipynb", prefix + "/nb/a.ipynb"},
        {"local node: only a leading home", true, false, "/home/me", "/home/me/x/home/me/b.ipynb",
         prefix + "/x/home/me/b.ipynb"},
        {"local node: home further down is kept", true, false, "/home/me", "/data/home/me/b.ipynb",
         prefix + "/data/home/me/b.ipynb"},
        {"names are encoded", false, false, "/home/me", "/home/ubuntu/my nb #1?{x}%.ipynb",
         prefix + "my%20nb%20%231%3F%7Bx%7D%25.ipynb"},
    };
    make_tab(task_of({.mode = ExploreMode::LOAD}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pages.clear();
        // Each case sets the platform flag and home directory it needs before the address is
        // built.
        ScopedWindows windows(c.windows);
        ScopedHome home(c.home);
        // The local test node takes the local home path; the plain CloudNode stands for a remote
        // one.
        std::shared_ptr<CloudNode> node =
            c.local_node ? std::make_shared<LocalTestCloudNode>("/tmp/node", "local-test-node", "local")
                         : std::make_shared<CloudNode>("i-1", "remote");
        app->set_current_ready_node(node);
        // Called directly with the path, so only the address rule is under test, not which files
        // qualify.
        tab->_on_open_node_file_with_notebook(c.path);
        ASSERT_EQ(pages.size(), 1u);
        // Remote node: a leading "/home/ubuntu/" is removed. Local node: the leading local home is
        // removed and the slash after it is kept. On Windows the backslashes of a local node
        // become slashes; a remote node's path is percent-encoded whole.
        EXPECT_EQ(pages[0].local_url, c.expected);
        EXPECT_EQ(pages[0].node, node);
    }

    // No ready node: only the error box.
    pages.clear();
    // Without a ready node no page is requested.
    app->set_current_ready_node(nullptr);
    tab->_on_open_node_file_with_notebook("/home/ubuntu/a.ipynb");
    EXPECT_TRUE(pages.empty());
    const auto errors = prompts->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg, "Please select a Cloud Node to use Jupyter Notebook");
    // Only this error is shown with user_error true.
    EXPECT_TRUE(errors[0].user_error);
}
