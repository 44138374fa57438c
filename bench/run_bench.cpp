// Figures for a run of the module on an in-memory host. Run
//   build/bin/tolvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
// and quote the medians: machines here are shared and noisy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_host.h"
#include "core/enforce/notifications.h"
#include "core/services/record_views.h"
#include "core/run/main_entry.h"
#include "tolvane/tolvane_records.h"

namespace {

using tolvane::bench::BenchHost;

constexpr const char* kIni =
    "SECURITY1=20\nSECURITY2=30\nSECURITY3=40\nSECURITY4=50\n"
    "FILERATIO1=5\nFILERATIO2=5\nFILERATIO3=5\nFILERATIO4=5\n"
    "MSGAREA=2\nTEARLINE=TOLVANE\n";
const std::string kPexDir = "C:/BBS/PEX/";
const std::string kSystemDir = "C:/BBS/";
const std::string kMsgTmpDir = "C:/BBS/MSG/";

// The example caller's records: 1500 Kbytes in 30 files down, 200 Kbytes in
// 4 files up, at level 20 (100 free Kbytes, 20 percent), who is lowered.
struct ExampleRecords {
    std::vector<std::uint8_t> user = std::vector<std::uint8_t>(TOLVANE_USER_RECORD_MIN_SIZE);
    std::vector<std::uint8_t> limits = std::vector<std::uint8_t>(2 * TOLVANE_LIMIT_RECORD_SIZE);
    std::vector<std::uint8_t> config =
        std::vector<std::uint8_t>(tolvane_config_size_for(kPexDir.c_str()));

    ExampleRecords() {
        tolvane_user_set_name(user.data(), "JOHN DOE");
        tolvane_user_set_security_level(user.data(), 20);
        tolvane_user_set_transfers(user.data(), 30, 1500, 4, 200);
        tolvane_limit_set_row(tolvane_limit_row(limits.data(), 0), 20, 45, 100, 20);
        tolvane_limit_set_row(tolvane_limit_row(limits.data(), 1), 19, 60, 50, 25);
        tolvane_config_set_pex_dir(config.data(), config.size(), kPexDir.c_str());
    }

    tolvane::HostData Data() {
        tolvane::HostData data;
        data.currentUser = user;
        data.limitTable = limits;
        data.limitCount = 2;
        data.nodeNumber = 1;
        data.msgTmpDir = kMsgTmpDir.c_str();
        data.systemDir = kSystemDir.c_str();
        data.systemConfig = config;
        return data;
    }
};

// One whole run for the example caller, who is lowered: every screen row,
// the activity note, the settings, the template copy, the message and the log.
void BM_WholeRunWithLowering(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BenchHost host;
        host.files[kPexDir + "TOLVANE.INI"] = kIni;
        host.files[kSystemDir + "ratio.dwn"] = std::string(512, 'x');
        ExampleRecords records;
        tolvane::HostData data = records.Data();
        char word[] = "TOLVANE";
        char* words[] = {word, nullptr};
        state.ResumeTiming();
        benchmark::DoNotOptimize(tolvane::MainEntry(host, data, 1, words));
    }
}
BENCHMARK(BM_WholeRunWithLowering);

// The template copy, for templates from one block to many: the working
// memory must stay one 4096-byte buffer whatever the size.
void BM_CopyMessageTemplate(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    BenchHost host;
    ExampleRecords records;
    const tolvane::HostData data = records.Data();
    host.files[kSystemDir + "ratio.up"] = std::string(size, 'y');
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvane::CopyMessageTemplate(host, data, "ratio.up"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["largest_block_bytes"] = static_cast<double>(host.largestBlock);
}
BENCHMARK(BM_CopyMessageTemplate)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
