// Micro-benchmarks of the costs that a scan is made of.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/workload.h"
#include "config/config_store.h"
#include "text/text_file.h"
#include "text/wildcard.h"

namespace {

std::string scratch(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void WildcardHeaderMiss(benchmark::State& state) {
    const char* line = "MOVE 3 12 15 ATTACK 12 and a few words more of a body line";
    for (auto _ : state) benchmark::DoNotOptimize(tr::wildcardMatch(line, "\x81\xA1No.*"));
}
BENCHMARK(WildcardHeaderMiss);

void WildcardStarScan(benchmark::State& state) {
    const char* line = "==================== and some text before the end (END)";
    for (auto _ : state) benchmark::DoNotOptimize(tr::wildcardMatch(line, "*(END)"));
}
BENCHMARK(WildcardStarScan);

void ReadLineTextMode(benchmark::State& state) {
    const std::string capture = scratch("tr_micro.log"), config = scratch("tr_micro.cfg");
    tr::bench::writeWorkload({tr::bench::Host::Ktbbs, 3, 10, 0.5, 0.5, 3, 12, 10}, capture, config, scratch("tr_micro.txt"));
    std::size_t bytes = std::filesystem::file_size(capture);
    for (auto _ : state) {
        tr::TextFile file(capture.c_str(), "rt");
        char line[256];
        while (file.readLine(line, 255) != nullptr) benchmark::DoNotOptimize(line[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(ReadLineTextMode)->Unit(benchmark::kMillisecond);

void ConfigLoad10000(benchmark::State& state) {
    const std::string config = scratch("tr_micro.cfg");
    tr::bench::writeWorkload({tr::bench::Host::Ktbbs, 3, 0, 0.5, 0.5, 3, 12, 10000}, scratch("tr_micro.log"), config,
                             scratch("tr_micro.txt"));
    for (auto _ : state) {
        tr::ConfigStore store(config.c_str(), tr::LoadOnCreate, '&');
        benchmark::DoNotOptimize(store.count());
    }
}
BENCHMARK(ConfigLoad10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
