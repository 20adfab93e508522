// The cost of one TRACE call with logging off and with logging on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/LogTrace.h"
#include "common/Trace.h"

static void BM_TraceLoggingOff(benchmark::State& state) {
    // The log file is set to an empty path, the case this benchmark times as logging off.
    LogTrace::setLogFile("");
    int i = 0;
    for (auto _ : state) {
        // The counter changes the formatted value on every iteration, so no two calls print the
        // same text.
        TRACE("Bench: value [%d] text [%s].\n", ++i, "some words");
    }
}
BENCHMARK(BM_TraceLoggingOff);

static void BM_TraceLoggingOn(benchmark::State& state) {
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array; each run gets a
    // folder of its own.
    char directory[] = "/tmp/velmora-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(directory) + "/Velmora.txt";
    LogTrace::setLogFile(path);
    int i = 0;
    for (auto _ : state) {
        TRACE("Bench: value [%d] text [%s].\n", ++i, "some words");
    }
    // The log file is reset before the file and folder are removed, so TRACE no longer writes to
    // them.
    LogTrace::setLogFile("");
    ::unlink(path.c_str());
    ::rmdir(directory);
}
BENCHMARK(BM_TraceLoggingOn);

BENCHMARK_MAIN();
