// Runs one script on a local test node in a process of its own, as the user and with the groups
// and settings it was started with, and prints the answer: the script's output on standard
// output, the answer's message (after the debug log) on standard error. Exit status 0 when the
// script succeeded, 1 when it failed, 2 on a wrong call.
//
//   script_user_probe NODE_FOLDER SCRIPT [SETTINGS_FILE]

#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/local_node/node_path_resolver.h"
#include "host_interfaces/local_node/node_script_service.h"
#include "host_interfaces/user_settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s NODE_FOLDER SCRIPT [SETTINGS_FILE]\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    UserSettings settings;
    try {
        if (argc == 4 && !settings.load_file(QString::fromLocal8Bit(argv[3]))) {
            std::fprintf(stderr, "no settings file %s\n", argv[3]);
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }

    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS,
                                          local_node::NodeScriptService::containment_setting(settings.config));
    const korvanecore::LocalTestCloudNode node(root);
    const local_node::NodePathResolver resolver(root);
    const local_node::NodeRequestContext context{.node = node, .resolver = resolver, .random_seed = [] { return 1ull; }};
    korvanecore::RunScriptResponse reply;
    service.answer(korvanecore::RunScriptRequest{.script_path = QString::fromLocal8Bit(argv[2]), .wait_for_end = true},
                   reply, context);
    std::fputs(reply.output.toLocal8Bit().constData(), stdout);
    std::fprintf(stderr, "%s\n", reply.op_result.msg.value_or(QString()).toLocal8Bit().constData());
    return reply.op_result.success ? 0 : 1;
}
