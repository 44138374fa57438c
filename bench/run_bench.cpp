// Figures for a run of the module on the in-memory host. Run
//   build/bin/tolvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
// and quote the medians: machines here are shared and noisy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "enforce/notifications.h"
#include "memory_host.h"
#include "test_records.h"

namespace {

using tolvane::testing::MemoryHost;
using tolvane::testing::TestCaller;
using tolvane::testing::TestLimitRow;
using tolvane::testing::TestRecords;

constexpr const char* kIni =
    "SECURITY1=20\nSECURITY2=30\nSECURITY3=40\nSECURITY4=50\n"
    "FILERATIO1=5\nFILERATIO2=5\nFILERATIO3=5\nFILERATIO4=5\n"
    "MSGAREA=2\nTEARLINE=TOLVANE\n";

// The in-memory host, counting the largest block the module asks for.
class MeasuringHost : public MemoryHost {
public:
    std::size_t largestBlock = 0;

    void* Allocate(std::size_t count, std::size_t elementSize) override {
        largestBlock = std::max(largestBlock, count * elementSize);
        return MemoryHost::Allocate(count, elementSize);
    }
};

TestRecords ExampleCaller() {
    TestCaller caller;
    caller.level = 20;
    caller.numDownloads = 30;
    caller.kbDownloaded = 1500;
    caller.numUploads = 4;
    caller.kbUploaded = 200;
    return TestRecords(caller, {{20, 45, 100, 20}, {19, 60, 50, 25}});
}

// One whole run for the example caller, who is lowered: every screen row,
// the activity note, the settings, the template copy, the message and the log.
void BM_WholeRunWithLowering(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MeasuringHost host;
        TestRecords records = ExampleCaller();
        tolvane::testing::PutIni(host, records, kIni);
        host.PutFile(records.TemplatePath("ratio.dwn"), std::string(512, 'x'));
        state.ResumeTiming();
        benchmark::DoNotOptimize(tolvane::testing::RunModule(host, records));
    }
}
BENCHMARK(BM_WholeRunWithLowering);

// The template copy, for templates from one block to many: the working
// memory must stay one 4096-byte buffer whatever the size.
void BM_CopyMessageTemplate(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    MeasuringHost host;
    TestRecords records = ExampleCaller();
    const tolvane::HostData data = records.Data();
    host.PutFile(records.TemplatePath("ratio.up"), std::string(size, 'y'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvane::CopyMessageTemplate(host, data, "ratio.up"));
        state.PauseTiming();
        host.ClearRecord();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["largest_block_bytes"] = static_cast<double>(host.largestBlock);
}
BENCHMARK(BM_CopyMessageTemplate)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
