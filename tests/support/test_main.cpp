// Shared main of every test executable: a QApplication on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

// Qt's platform plugins keep a few allocations until process exit; only our code is checked
// for leaks in a sanitizer build.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // gtest_discover_tests runs the binaries at build time, possibly without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
