// The scout application: the Explore tab in a main window on the local test node.
// `scout --screenshot FILE` writes a PNG of the window after start-up and exits.

#include "app/qt_runtime_folder_guard.h"
#include "app/scout_main_window.h"
#include "app/start_configuration.h"
#include "host_interfaces/glyphs.h"
#include "host_interfaces/runtime_hub.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

// Qt's platform plugins keep a few allocations until process exit; in a sanitizer build only
// our own code is checked for leaks.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    std::optional<QtRuntimeFolderGuard> runtime_folder_guard(std::in_place);
    QApplication app(argc, argv);
    runtime_folder_guard.reset();
    QApplication::setApplicationName("scout");
    init_host_resources();

    QCommandLineParser parser;
    parser.setApplicationDescription("Explore data sources on the local test node.");
    parser.addHelpOption();
    const QCommandLineOption screenshot_option("screenshot", "Write a PNG of the window to <file> and exit.", "file");
    parser.addOption(screenshot_option);
    parser.process(app);

    StartConfiguration::from_environment().run();

    int code = 0;
    {
        ScoutMainWindow window;
        window.show();

        if (parser.isSet(screenshot_option)) {
            const QString file = parser.value(screenshot_option);
            // Let the start-up events (layouts, first listing, paints) run before grabbing.
            QTimer::singleShot(500, &window, [&window, file] {
                QApplication::processEvents();
                const bool saved = window.grab().save(file, "PNG");
                if (!saved)
                    std::fprintf(stderr, "Could not write %s\n", file.toLocal8Bit().constData());
                QApplication::exit(saved ? 0 : 1);
            });
        }
        code = QApplication::exec();
    }
    if (ThreadManager::left_running() > 0) {
        // A worker blocked in a call that cannot be interrupted still runs: the process ends now,
        // without the exit handlers that would destroy what it may still read.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
