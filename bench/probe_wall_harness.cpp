// Wall time of the program's codec probe, as the device pays it while a specialist waits:
// the executable started with "--probe-video" 20 times one after the other; prints each
// run's exit code and time, then the median and the maximum.
// Usage: probe_wall_harness [path to Lumora] (default: the build's host/Lumora).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + "/../host/Lumora";
    constexpr int kRuns = 20;
    std::vector<qint64> times;
    std::map<int, int> codes;
    for (int i = 0; i < kRuns; ++i) {
        QProcess probe;
        QElapsedTimer watch;
        watch.start();
        probe.start(program, {"--probe-video"});
        if (!probe.waitForFinished(10000)) {
            std::fprintf(stderr, "run %d: no end within 10 s\n", i + 1);
            return 1;
        }
        times.push_back(watch.elapsed());
        const int code = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
        ++codes[code];
        std::printf("run %2d: exit %d, %lld ms\n", i + 1, code,
                    static_cast<long long>(times.back()));
    }
    std::vector<qint64> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = static_cast<double>(sorted[kRuns / 2 - 1] + sorted[kRuns / 2]) / 2.0;
    std::printf("probe wall time over %d runs: median %.1f ms, maximum %lld ms\nexit codes:", kRuns,
                median, static_cast<long long>(sorted.back()));
    for (const auto& [code, count] : codes) std::printf(" %d x%d", code, count);
    std::printf("\n");
    return 0;
}
