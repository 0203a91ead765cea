/*
 * Supplies one macro that expands to a whole main(), so each benchmark file ends with
 * QT_BENCHMARK_MAIN() in place of the plain benchmark main.
 */
#pragma once
// main() for benchmarks that need a QApplication (widgets, models); offscreen unless told otherwise.

#include <QApplication>
#include <benchmark/benchmark.h>

// The platform is set before QApplication is built, since Qt picks its platform plugin then; a
// QT_QPA_PLATFORM already set is kept. Any argument left after benchmark::Initialize removes its
// flags makes main return 1 without running.
#define QT_BENCHMARK_MAIN()                                             \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))             \
            qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        QApplication app(argc, argv);                                   \
        benchmark::Initialize(&argc, argv);                             \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))         \
            return 1;                                                   \
        benchmark::RunSpecifiedBenchmarks();                            \
        benchmark::Shutdown();                                          \
        return 0;                                                       \
    }
