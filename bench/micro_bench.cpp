// Micro-benchmarks of the costs that a scan is made of.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "config/config_store.h"
#include "ledger/taken_record.h"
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

// A record of 100,000 taken mails read from its file and probed once for each mail of a capture
// of as many, half of them taken: what a run on a long-kept log pays before its first block.
// It must stay under 10 ms.
void TakenRecordLoadAndProbe100000(benchmark::State& state) {
    const std::string path = scratch("tr_micro.taken");
    tr::TakenRecord record;
    const tr::RecordClock clock = tr::TakenRecord::clockAt(1766280000, "bench");
    for (int n = 0; n < 100000; ++n) record.take(tr::digestOf("mail " + std::to_string(n)), clock);
    if (!tr::writeRecordFile(path, record.text(clock))) state.SkipWithError("cannot write the record");
    std::vector<tr::Digest128> probes;
    for (int n = 50000; n < 150000; ++n) probes.push_back(tr::digestOf("mail " + std::to_string(n)));
    for (auto _ : state) {
        tr::TakenRecord loaded;
        if (loaded.load(path, clock) != tr::RecordLoad::Ok) state.SkipWithError("cannot read the record");
        std::size_t found = 0;
        for (const tr::Digest128& id : probes) found += loaded.find(id) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    std::filesystem::remove(path);
}
BENCHMARK(TakenRecordLoadAndProbe100000)->Unit(benchmark::kMillisecond);

// The same record written out, as a run that took mail writes it before its commit.
void TakenRecordText100000(benchmark::State& state) {
    tr::TakenRecord record;
    for (int n = 0; n < 100000; ++n)
        record.take(tr::digestOf("mail " + std::to_string(n)), tr::TakenRecord::clockAt(1766280000 + n, "bench"));
    const tr::RecordClock clock = tr::TakenRecord::clockAt(1766280000, "bench");
    for (auto _ : state) benchmark::DoNotOptimize(record.text(clock));
}
BENCHMARK(TakenRecordText100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
