// The local test node's script runner: real scripts in the node's folder, their exit status and
// output; refusals run nothing; a script that runs too long is stopped.

#include "host_interfaces/local_node/node_path_resolver.h"
#include "host_interfaces/local_node/node_script_service.h"
#include "tests/local_node/node_fixture.h"

#include <QElapsedTimer>

using namespace korvanecore;

namespace {

class NodeScriptServiceTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        write(root + "/scripts/ok.sh", "echo \"hello from $(basename \"$PWD\")\"\necho to-stderr >&2\n");
        write(root + "/scripts/fail.sh", "echo about to fail\nexit 3\n");
        write(root + "/scripts/tool.command", "echo command ran\n");
        write(root + "/scripts/hello.py", "import os\nprint('python in', os.path.basename(os.getcwd()))\n");
        write(root + "/scripts/broken.py", "print('half way')\nraise SystemExit(2)\n");
        write(root + "/scripts/notes.txt", "touch ran-notes\n");
        write(root + "/scripts/marker.sh", "touch \"$(dirname \"$0\")/ran-marker\"\n");
        write(outside + "/evil.sh", "touch \"$(dirname \"$0\")/ran-evil\"\n");
    }

    std::shared_ptr<RunScriptResponse> run(const QString& path, bool sudo = false)
    {
        return ask<RunScriptResponse>(RunScriptRequest{.script_path = path, .run_as_sudo = sudo, .wait_for_end = true});
    }
};

}  // namespace

TEST_F(NodeScriptServiceTest, ScriptsRunInTheirFolderAndAnswerWithStatusAndOutput)
{
    const struct {
        QString path;
        bool success;
        QString msg;
        QStringList in_output;
    } cases[] = {
        {"/home/ubuntu/scripts/ok.sh", true, "The script /home/ubuntu/scripts/ok.sh ended with exit status 0",
         {"hello from scripts\n", "to-stderr\n"}},
        {"scripts/ok.sh", true, "The script scripts/ok.sh ended with exit status 0", {"hello from scripts"}},
        {root + "/scripts/fail.sh", false, "The script " + root + "/scripts/fail.sh ended with exit status 3",
         {"about to fail"}},
        {"/home/ubuntu/scripts/tool.command", true, "The script /home/ubuntu/scripts/tool.command ended with exit status 0",
         {"command ran"}},
        {"/home/ubuntu/scripts/hello.py", true, "The script /home/ubuntu/scripts/hello.py ended with exit status 0",
         {"python in scripts"}},
        {"/home/ubuntu/scripts/broken.py", false, "The script /home/ubuntu/scripts/broken.py ended with exit status 2",
         {"half way"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto reply = run(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->op_result.success, c.success);
        EXPECT_EQ(reply->op_result.msg, c.msg);
        for (const QString& part : c.in_output) {
            EXPECT_TRUE(reply->output.contains(part)) << reply->output.toStdString();
            EXPECT_TRUE(reply->op_result.details.value_or("").contains(part));
        }
    }
}

TEST_F(NodeScriptServiceTest, RefusedScriptsRunNothing)
{
    const struct {
        QString path;
        bool sudo;
        QString msg_part;
    } cases[] = {
        {"/home/ubuntu/scripts/marker.sh", true, "runs scripts only as the user, never with sudo"},
        {"/home/ubuntu/korvane/scripts/connectors/install_postgresql_driver.sh", false,
         "The script /home/ubuntu/korvane/scripts/connectors/install_postgresql_driver.sh does not exist"},
        {outside + "/evil.sh", false, "outside the local test node's folder"},
        {"/home/ubuntu/../outside/evil.sh", false, "\"..\" is not allowed"},
        {"/home/ubuntu/scripts", false, "/home/ubuntu/scripts is a folder, not a script"},
        {"/home/ubuntu/scripts/notes.txt", false, "runs .sh, .command and .py scripts; /home/ubuntu/scripts/notes.txt"},
        {"", false, "No script was given to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto reply = run(c.path, c.sudo);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->op_result.success);
        EXPECT_TRUE(reply->op_result.msg.value_or("").contains(c.msg_part)) << reply->op_result.msg.value_or("").toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/scripts/ran-marker"));
    EXPECT_FALSE(QFileInfo::exists(root + "/scripts/ran-notes"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/ran-evil"));
    // Without sudo the same script runs.
    EXPECT_TRUE(run("/home/ubuntu/scripts/marker.sh")->op_result.success);
    EXPECT_TRUE(QFileInfo::exists(root + "/scripts/ran-marker"));
}

TEST_F(NodeScriptServiceTest, OnlyTheEndOfALongOutputIsKept)
{
    write(root + "/scripts/chatty.sh", "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n");
    const auto reply = run("/home/ubuntu/scripts/chatty.sh");
    ASSERT_TRUE(reply->op_result.success);
    EXPECT_TRUE(reply->output.startsWith("[...]\n"));
    EXPECT_TRUE(reply->output.endsWith("line 19999\n"));
    EXPECT_LE(reply->output.toUtf8().size(), local_node::NodeScriptService::OUTPUT_TAIL_BYTES + 6);
}

TEST_F(NodeScriptServiceTest, AScriptOverItsTimeLimitIsStopped)
{
    write(root + "/scripts/slow.sh", "echo started\nexec sleep 30\n");
    local_node::NodeScriptService service(300);
    const local_node::NodePathResolver resolver(root);
    const local_node::NodeRequestContext context{.node = *node, .resolver = resolver, .random_seed = [] { return 1ull; }};
    RunScriptResponse reply;
    QElapsedTimer clock;
    clock.start();
    service.answer(RunScriptRequest{.script_path = "/home/ubuntu/scripts/slow.sh"}, reply, context);

    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_FALSE(reply.op_result.success);
    EXPECT_EQ(reply.op_result.msg, "The script /home/ubuntu/scripts/slow.sh did not end within 0.3 seconds and was stopped");
    EXPECT_TRUE(reply.output.contains("started"));
}
