// The bench: generates workloads into a scratch directory, runs the programs on them several
// times, and prints one table of wall time, throughput and peak memory, with each goal's ratio
// measured against its reference in the same run.
// Usage: bench PROGRAM_DIR [--smoke] [--limit SECONDS] [--pair OLD_PROGRAM_DIR [--pairs N]]
// With --pair, the programs are instead set against older ones on a few workloads, alternated.
// With --limit, a run that takes longer is stopped and counts as taking the limit (marked "stopped"),
// so that older programs can be measured on the same table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/workload.h"

namespace {

using tr::bench::Host;
using Clock = std::chrono::steady_clock;

struct Sample {
    double seconds;
    long peakKilobytes;
};

// Output goes to a file, not /dev/null: grep stops at its first match when it sees /dev/null.
std::string outputPath = "/tmp/trbench.out";
// At the smoke size fixed costs dominate, so the figures are shown but not judged.
bool judging = true;

unsigned limitSeconds = 0;
pid_t runningChild = 0;
int stoppedRuns = 0;  // runs stopped at the limit since the last row

void stopChild(int) {
    if (runningChild > 0) kill(runningChild, SIGKILL);
}

Sample runProcess(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        // The programs' warnings (a long configuration's unknown keys) would cost the terminal's
        // time: they are kept beside the output.
        int errors = open((outputPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errors, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    runningChild = child;
    if (limitSeconds > 0) alarm(limitSeconds);
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    alarm(0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && limitSeconds > 0) {
        ++stoppedRuns;
        return {static_cast<double>(limitSeconds), usage.ru_maxrss};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "bench: %s failed\n", words[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Measure {
    double seconds;  // the median
    long peakKilobytes;
    double fastest = 0;  // the fastest run's seconds
};

// Runs setup and then each of runs, in turn, `repeats` times, so that a slow spell of the machine
// weighs on every one alike; for each, the median wall time and the largest peak RSS.
std::vector<Measure> measureInTurn(int repeats, const std::function<void()>& setup,
                                   const std::vector<std::function<Sample()>>& runs) {
    std::vector<std::vector<double>> times(runs.size());
    std::vector<Measure> result(runs.size(), Measure{0, 0});
    for (int i = 0; i < repeats; ++i) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            setup();
            ::sync();  // no write-back of earlier files competes with the run
            Sample s = runs[r]();
            times[r].push_back(s.seconds);
            result[r].peakKilobytes = std::max(result[r].peakKilobytes, s.peakKilobytes);
        }
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        result[r].seconds = median(times[r]);
        result[r].fastest = *std::min_element(times[r].begin(), times[r].end());
    }
    return result;
}

Measure measure(int repeats, const std::function<void()>& setup, const std::function<Sample()>& run) {
    return measureInTurn(repeats, setup, {run})[0];
}

std::size_t countBlocks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t blocks = 0;
    for (std::string line; std::getline(in, line);) blocks += line == "End.FL.Command\r";
    return blocks;
}

// The reference for one block: open the command file for appending, write the block, close;
// then, once, what every run ends with: the file and its directory flushed to disk. The blocks
// are read one at a time, so that the bench itself stays small (a child's peak memory counts
// its parent's pages until it starts the program).
// With locked, each block also takes the lock and finds its start, as the programs must.
double bareAppendLoop(const std::string& blocksFrom, const std::string& target, bool locked) {
    std::filesystem::remove(target);
    std::ifstream in(blocksFrom, std::ios::binary);
    double seconds = 0;
    std::string block;
    for (std::string line; std::getline(in, line);) {
        block += line + "\n";
        if (line != "End.FL.Command\r") continue;
        auto start = Clock::now();
        int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (locked && fd >= 0 && (flock(fd, LOCK_EX) != 0 || lseek(fd, 0, SEEK_END) < 0)) fd = -1;
        if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || close(fd) != 0) {
            std::perror("bench: bare loop");
            std::exit(1);
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        block.clear();
    }
    auto start = Clock::now();
    int fd = open(target.c_str(), O_WRONLY | O_APPEND);
    int directory = open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY);
    fsync(fd);
    fsync(directory);
    close(fd);
    close(directory);
    return seconds + std::chrono::duration<double>(Clock::now() - start).count();
}

// Appends lines to a configuration: alternating CID patterns and DELETE paths (of files that do
// not exist), or keys that no program reads, in random order.
void appendConfigurationLines(const std::string& configPath, const std::string& dir, int lines, bool alternating,
                              unsigned seed) {
    std::ofstream out(configPath, std::ios::binary | std::ios::app);
    std::mt19937 random(seed);
    char line[96];
    for (int i = 0; i < lines; ++i) {
        if (alternating && i % 2 == 0)
            std::snprintf(line, sizeof line, "CID=QY%06u*\r\n", static_cast<unsigned>(random() % 1000000));
        else if (alternating)
            std::snprintf(line, sizeof line, "DELETE=%s/none-%d\r\n", dir.c_str(), i);
        else
            std::snprintf(line, sizeof line, "K%08X=%d\r\n", static_cast<unsigned>(random()), i);
        out << line;
    }
}

// A capture of line over and over, CR LF after each, every tenth with " (END)" before it.
void writeRepeatedLines(const std::string& path, const std::string& line, double megabytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto bytes = static_cast<std::uint64_t>(megabytes * 1048576.0);
    for (std::uint64_t written = 0, n = 0; written < bytes; ++n) {
        out << line << (n % 10 == 0 ? " (END)\r\n" : "\r\n");
        written += line.size() + 2;
    }
    if (!out) std::exit(1);
}

// The scan's limit: read() in 64 KiB pieces and a memchr for each line's newline, counting
// lines, as the program is when the bench starts it with --line-loop FILE.
int lineLoop(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return 1;
    static char buffer[64 * 1024];
    unsigned long long lines = 0;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        const char* end = buffer + n;
        for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
            ++lines;
    }
    close(fd);
    std::printf("%llu\n", lines);
    return 0;
}

// The reference for a run that keeps every mail: the same bytes written through one buffered
// stream, then one fsync of the file and of its directory.
double bufferedWrite(const std::string& bytesFrom, const std::string& target) {
    std::filesystem::remove(target);
    std::ifstream in(bytesFrom, std::ios::binary);
    std::vector<char> chunk(64 * 1024);
    auto start = Clock::now();
    std::FILE* out = std::fopen(target.c_str(), "ab");
    if (out == nullptr) std::exit(1);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        std::fwrite(chunk.data(), 1, static_cast<std::size_t>(in.gcount()), out);
    int directory = open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY);
    if (std::fflush(out) != 0 || fsync(fileno(out)) != 0 || fsync(directory) != 0) std::exit(1);
    std::fclose(out);
    close(directory);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double megabytesOf(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Removes the command file and the files a run keeps beside it (its journal, the record of
// taken mail), so that the next run starts as the first did and takes every mail again.
void removeCommandFile(const std::string& commands) {
    const std::filesystem::path path(commands);
    const std::string name = path.filename().string() + ".";
    std::filesystem::remove(path);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(name)) std::filesystem::remove(entry.path());
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The programs in programs against those in oldPrograms on the workloads a change must not slow
// down: each workload is run by both in pairs, the order turned about from pair to pair, so that
// a slow spell of the machine falls on both alike; then the medians and their ratio, the median
// of the pairs' own ratios, and whether both wrote the same output and command file.
int pairPrograms(const std::string& programs, const std::string& oldPrograms, const std::string& dir, bool smoke,
                 int pairs) {
    const double scale = smoke ? 0.02 : 1.0;
    const std::string commands = dir + "/cmd.txt";
    struct Workload {
        const char* name;
        tr::bench::WorkloadShape shape;
        int configurationLines = 0;  // random keys added to the configuration
    } workloads[] = {
        {"scan, nothing kept", {Host::Ktbbs, 7, 100 * scale, 0.5, 1.0, 3, 12, 10}},
        {"every mail kept", {Host::Ktbbs, 11, 20 * scale, 1.0, 0.0, 3, 12, 10}},
        {"cancel list of 10000", {Host::Ktbbs, 13, 20 * scale, 0.5, 0.3, 3, 12, 10000, 0.2}},
        {"cancel list of 100000", {Host::Ktbbs, 13, 20 * scale, 0.5, 0.3, 3, 12, 100000, 0.2}},
        {"100,000-line configuration", {Host::Ktbbs, 23, 0, 0.5, 0.0, 3, 12, 0}, static_cast<int>(100000 * scale)},
    };
    std::printf("%d pairs, old %s, new %s\n", pairs, oldPrograms.c_str(), programs.c_str());
    std::printf("%-28s %9s %12s %12s %9s %11s  %s\n", "workload", "input MB", "old median", "new median", "new/old", "pair median",
                "output");
    for (const Workload& w : workloads) {
        const std::string capture = dir + "/pair.log", config = dir + "/pair.cfg";
        const auto stats = tr::bench::writeWorkload(w.shape, capture, config, commands);
        if (w.configurationLines > 0) appendConfigurationLines(config, dir, w.configurationLines, false, 29);
        auto run = [&](const std::string& from) {
            removeCommandFile(commands);
            ::sync();  // no write-back of earlier files competes with the run
            return runProcess({from + "/" + tr::bench::programFor(w.shape.host), config}).seconds;
        };
        // A first run of each, untimed, warms the caches and gives the outputs to compare.
        run(oldPrograms);
        const std::string oldOutput = fileBytes(outputPath), oldCommands = fileBytes(commands);
        run(programs);
        const bool same = fileBytes(outputPath) == oldOutput && fileBytes(commands) == oldCommands;
        std::vector<double> olds, news, ratios;
        for (int i = 0; i < pairs; ++i) {
            double before, after;
            if (i % 2 == 0) {
                before = run(oldPrograms);
                after = run(programs);
            } else {
                after = run(programs);
                before = run(oldPrograms);
            }
            olds.push_back(before);
            news.push_back(after);
            ratios.push_back(after / before);
        }
        std::printf("%-28s %9.1f %9.1f ms %9.1f ms %9.3f %11.3f  %s\n", w.name, megabytesOf(stats.bytes), median(olds) * 1000, median(news) * 1000,
                    median(news) / median(olds), median(ratios), same ? "same" : "DIFFERS");
        std::fflush(stdout);
    }
    return 0;
}

struct Row {
    std::string name, program;
    double megabytes;
    std::uint64_t mails;
    std::size_t blocks;
    Measure m;
    std::string ratio;
};

void printRow(Row r) {
    if (stoppedRuns > 0) r.ratio += " (stopped at the limit)";
    stoppedRuns = 0;
    std::printf("%-28s %-9s %9.1f %9llu %8zu %9.1f %8.0f %10.0f %8ld  %s\n", r.name.c_str(), r.program.c_str(),
                r.megabytes, static_cast<unsigned long long>(r.mails), r.blocks, r.m.seconds * 1000,
                r.megabytes / r.m.seconds, static_cast<double>(r.mails) / r.m.seconds, r.m.peakKilobytes, r.ratio.c_str());
    std::fflush(stdout);
}

std::string verdict(const char* what, double value, double goal, bool below = true) {
    char text[160];
    bool met = below ? value <= goal : value >= goal;
    const char* outcome = !judging ? "not judged at smoke size" : met ? "met" : "NOT MET";
    std::snprintf(text, sizeof text, "%s %.2f (goal %s %.2f) %s", what, value, below ? "<=" : ">=", goal, outcome);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench PROGRAM_DIR [--smoke] [--limit SECONDS] [--pair OLD_PROGRAM_DIR [--pairs N]]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--line-loop") == 0) return argc > 2 ? lineLoop(argv[2]) : 2;
    const std::string programs = argv[1];
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    bool smoke = false;
    std::string oldPrograms;
    int pairs = 9;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--pair") == 0 && i + 1 < argc) oldPrograms = argv[++i];
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) pairs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limitSeconds = static_cast<unsigned>(std::atoi(argv[++i]));
    }
    struct sigaction onAlarm {};
    onAlarm.sa_handler = stopChild;
    sigaction(SIGALRM, &onAlarm, nullptr);
    judging = !smoke;
    const int repeats = smoke ? 1 : 7;
    const double scale = smoke ? 0.02 : 1.0;
    std::string dir = (std::filesystem::temp_directory_path() / "trbench.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return 1;
    outputPath = dir + "/output";
    if (!oldPrograms.empty()) {
        const int status = pairPrograms(programs, oldPrograms, dir, smoke, pairs);
        std::filesystem::remove_all(dir);
        return status;
    }
    const std::string capture = dir + "/mail.log", config = dir + "/bench.cfg", commands = dir + "/cmd.txt";
    auto fresh = [&] { removeCommandFile(commands); };
    auto program = [&](Host h) { return programs + "/" + tr::bench::programFor(h); };
    auto runProgram = [&](Host h, const std::string& cfg = "") {
        return [&, h, cfg] { return runProcess({program(h), cfg.empty() ? config : cfg}); };
    };

    std::printf("%-28s %-9s %9s %9s %8s %9s %8s %10s %8s  %s\n", "workload", "program", "input MB", "mails", "blocks",
                "median ms", "MB/s", "mails/s", "peak KB", "goal");
    std::vector<Row> rows;
    auto add = [&](const Row& r) {
        rows.push_back(r);
        printRow(r);
    };

    // Scan speed, memory and growth: captures in which no mail is kept.
    std::vector<std::pair<double, Measure>> scans;
    for (double mb : {10.0, 100.0, 400.0}) {
        tr::bench::WorkloadShape shape{Host::Ktbbs, 7, mb * scale, 0.5, 1.0, 3, 12, 10};
        auto stats = tr::bench::writeWorkload(shape, capture, config, commands);
        auto grepCount = [&] { return runProcess({"grep", "-c", "-F", tr::bench::headerFixedPart(Host::Ktbbs), capture}); };
        auto loop = [&] { return runProcess({self, "--line-loop", capture}); };
        auto all = measureInTurn(repeats, fresh, {runProgram(Host::Ktbbs), grepCount, loop});
        const Measure &m = all[0], &grep = all[1], &limit = all[2];
        // The fastest runs' ratio is shown, not judged: a busy host slows the scan more than the
        // loop, which is mostly the kernel's copy, and this tells what the scan costs on a quiet one.
        char fastest[64];
        std::snprintf(fastest, sizeof fastest, " (fastest runs %.2f)", m.fastest / limit.fastest);
        std::string ratio = verdict("time / grep -c", m.seconds / grep.seconds, 1.0) + "; " +
                            verdict("time / line loop", m.seconds / limit.seconds, 1.3) + fastest;
        scans.emplace_back(mb, m);
        add({"scan, nothing kept", "trcmdkt", megabytesOf(stats.bytes), stats.mails, countBlocks(commands), m, ratio});
    }
    double growth = scans[2].second.seconds / scans[1].second.seconds;
    std::printf("  growth %g MB / %g MB: %s\n", scans[2].first * scale, scans[1].first * scale,
                verdict("time ratio", growth, 4.4).c_str());
    std::printf("  memory: peak %ld KB at %g MB, %ld KB at %g MB: %s\n", scans[0].second.peakKilobytes,
                scans[0].first * scale, scans[2].second.peakKilobytes, scans[2].first * scale,
                verdict("peak MB", static_cast<double>(scans[2].second.peakKilobytes) / 1024.0, 4.0).c_str());

    // Shapes the scan could be slow on: lines of 1 MB (read in 254-byte pieces), and a capture
    // whose every line is a header line, so that no line can be passed over. Each must cost
    // no more per MB than twice the common capture above.
    {
        const double commonPerMegabyte = scans[1].second.seconds / (scans[1].first * scale);
        struct Shape {
            const char* name;
            std::string line;  // repeated; every tenth also ends in an end line's text
        } shapes[] = {{"lines of 1 MB", std::string(1 << 20, 'w')},
                      {"every line a header", std::string("\x81\xA1No.0001 96/05/12 21:34 TR000001 ") + std::string(40, '(') + ")"}};
        for (const Shape& shape : shapes) {
            const double megabytes = 50 * scale;
            writeRepeatedLines(capture, shape.line, megabytes);
            const Measure m = measure(repeats, fresh, runProgram(Host::Ktbbs));
            add({shape.name, "trcmdkt", megabytes, 0, countBlocks(commands), m,
                 verdict("ms per MB / common capture's", m.seconds / megabytes / commonPerMegabyte, 2.0)});
        }
    }

    // The cost of one block against the bare open-append-write-close loop.
    {
        tr::bench::WorkloadShape shape{Host::Ktbbs, 11, 20 * scale, 1.0, 0.0, 3, 12, 10};
        auto stats = tr::bench::writeWorkload(shape, capture, config, commands);
        // One run gives the blocks that the bare loops write.
        measure(1, fresh, runProgram(Host::Ktbbs));
        const std::string blocksFile = dir + "/blocks.txt";
        std::filesystem::copy_file(commands, blocksFile, std::filesystem::copy_options::overwrite_existing);
        std::size_t blocks = countBlocks(blocksFile);
        std::string cancelAll = dir + "/cancel-all.cfg";
        std::filesystem::copy_file(config, cancelAll, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(cancelAll, std::ios::app) << "CID=*\r\n";
        auto bareLoop = [&](bool locked) {
            return [&, locked] { return Sample{bareAppendLoop(blocksFile, dir + "/bare.txt", locked), 0}; };
        };
        auto buffered = [&] { return Sample{bufferedWrite(blocksFile, dir + "/buffered.txt"), 0}; };
        auto runs = measureInTurn(repeats, fresh,
                                  {runProgram(Host::Ktbbs), runProgram(Host::Ktbbs, cancelAll), bareLoop(false),
                                   bareLoop(true), buffered});
        const Measure &kept = runs[0], &none = runs[1];
        double perBlock = (kept.seconds - none.seconds) / static_cast<double>(blocks);
        double barePerBlock = runs[2].seconds / static_cast<double>(blocks);
        double lockedPerBlock = runs[3].seconds / static_cast<double>(blocks);
        char detail[200];
        std::snprintf(detail, sizeof detail, "one buffered stream and one fsync: %.1f ms: ", runs[4].seconds * 1000);
        // The whole run also scans its capture, which the reference does not: the blocks' own cost
        // is the kept run less the run that cancels every mail.
        add({"every mail kept", "trcmdkt", megabytesOf(stats.bytes), stats.mails, blocks, kept,
             detail + verdict("time / buffered", kept.seconds / runs[4].seconds, 1.3) + "; " +
                 verdict("(kept - cancelled) / buffered", (kept.seconds - none.seconds) / runs[4].seconds, 2.2)});
        std::snprintf(detail, sizeof detail, "%.2f us per block, bare loop %.2f us (%.2f us with the lock): ",
                      perBlock * 1e6, barePerBlock * 1e6, lockedPerBlock * 1e6);
        add({"kept minus all cancelled", "trcmdkt", megabytesOf(stats.bytes), stats.mails, blocks, none,
             detail + verdict("per block / bare loop", perBlock / barePerBlock, 0.25)});
    }

    // The memory a first run's record takes: half the mails of a large capture kept, against
    // the same run with every sender cancelled; each block is a mail taken, an entry of the record.
    {
        tr::bench::WorkloadShape shape{Host::Ktbbs, 37, 200 * scale, 0.5, 0.0, 3, 12, 10};
        auto stats = tr::bench::writeWorkload(shape, capture, config, commands);
        std::string cancelAll = dir + "/cancel-all.cfg";
        std::filesystem::copy_file(config, cancelAll, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(cancelAll, std::ios::app) << "CID=*\r\n";
        auto runs = measureInTurn(smoke ? 1 : 3, fresh, {runProgram(Host::Ktbbs), runProgram(Host::Ktbbs, cancelAll)});
        fresh();
        runProgram(Host::Ktbbs)();  // once more, for the blocks it leaves
        const std::size_t entries = countBlocks(commands);
        const double perEntry = static_cast<double>(runs[0].peakKilobytes - runs[1].peakKilobytes) * 1024.0 /
                                static_cast<double>(std::max<std::size_t>(entries, 1));
        char detail[120];
        std::snprintf(detail, sizeof detail, "peak %ld KB, all cancelled %ld KB, %zu entries: ", runs[0].peakKilobytes,
                      runs[1].peakKilobytes, entries);
        add({"first run, half kept", "trcmdkt", megabytesOf(stats.bytes), stats.mails, entries, runs[0],
             detail + verdict("peak bytes per entry", perEntry, 48)});
    }

    // A long cancel list costs no more than a short one.
    {
        std::vector<std::function<Sample()>> runs;
        std::vector<tr::bench::WorkloadStats> stats;
        struct List {
            const char* name;
            int size;
            double leadingStars;
            double goal;
        } sizes[] = {{"cancel list of 10", 10, 0, 0},
                     {"cancel list of 10000", 10000, 0, 1.2},
                     {"10000, 20% leading stars", 10000, 0.2, 1.2},
                     {"100000, 20% leading stars", 100000, 0.2, 2.0}};
        for (const List& list : sizes) {
            const std::string name = dir + "/cancel-" + std::to_string(list.size) + "-" + std::to_string(list.leadingStars);
            tr::bench::WorkloadShape shape{Host::Ktbbs, 13, 20 * scale, 0.5, 0.3, 3, 12, list.size, list.leadingStars};
            stats.push_back(tr::bench::writeWorkload(shape, name + ".log", name + ".cfg", commands));
            runs.push_back(runProgram(Host::Ktbbs, name + ".cfg"));
        }
        auto lists = measureInTurn(repeats, fresh, runs);
        for (std::size_t i = 0; i < lists.size(); ++i) {
            fresh();
            runs[i]();
            std::string ratio = i == 0 ? "" : verdict("time / 10 entries", lists[i].seconds / lists[0].seconds, sizes[i].goal);
            add({sizes[i].name, "trcmdkt", megabytesOf(stats[i].bytes), stats[i].mails, countBlocks(commands), lists[i], ratio});
        }
        // Loading 10,000 configuration lines, with nothing to scan.
        tr::bench::WorkloadShape shape{Host::Ktbbs, 17, 0, 0.5, 0.3, 3, 12, 10000};
        tr::bench::writeWorkload(shape, capture, config, commands);
        Measure load = measure(repeats, fresh, runProgram(Host::Ktbbs));
        add({"10,000-line configuration", "trcmdkt", 0, 0, 0, load, verdict("ms", load.seconds * 1000, 20)});
    }

    // Loading large configurations in no key order: the lines are sorted at once, so the time
    // grows as n log n at worst. The three are measured in turn, as the scans
    // are, so that a slow spell of the machine cannot fall on one size alone and bend the growth.
    {
        struct Size {
            const char* name;
            int lines;
            bool alternating;
            double goalSeconds;
        } sizes[] = {{"100,000 lines CID/DELETE", 100000, true, 0.2},
                     {"100,000 lines random keys", 100000, false, 0.2},
                     {"1,000,000 lines random keys", 1000000, false, 2.0}};
        std::vector<std::function<Sample()>> runs;
        for (const Size& size : sizes) {
            const std::string name = dir + "/configuration-" + std::to_string(runs.size()) + ".cfg";
            tr::bench::WorkloadShape shape{Host::Ktbbs, 23, 0, 0.5, 0.0, 3, 12, 0};
            tr::bench::writeWorkload(shape, capture, name, commands);
            appendConfigurationLines(name, dir, static_cast<int>(size.lines * scale), size.alternating, 29);
            runs.push_back(runProgram(Host::Ktbbs, name));
        }
        auto loads = measureInTurn(smoke ? 1 : 5, fresh, runs);
        for (std::size_t i = 0; i < loads.size(); ++i)
            add({sizes[i].name, "trcmdkt", 0, 0, 0, loads[i], verdict("s", loads[i].seconds, sizes[i].goalSeconds)});
        // n log n from 100,000 to 1,000,000 lines: 10 * log(1e6) / log(1e5) = 12.
        const bool stopped = limitSeconds > 0 && loads[2].seconds >= limitSeconds;
        std::printf("  growth 1,000,000 / 100,000 random keys: %s%s\n",
                    verdict("time ratio", loads[2].seconds / loads[1].seconds, 12.0).c_str(), stopped ? " (stopped at the limit)" : "");
    }

    // A header pattern of 50 MB of stars over a small capture: the run is paid once, not per line.
    {
        tr::bench::WorkloadShape shape{Host::Ktbbs, 31, 0.5, 0.5, 0.3, 3, 12, 10, 0,
                                       static_cast<std::size_t>(50 * 1024 * 1024 * scale)};
        auto stats = tr::bench::writeWorkload(shape, capture, config, commands);
        Measure m = measure(smoke ? 1 : 3, fresh, runProgram(Host::Ktbbs));
        add({"FHEAD of 50 MB of stars", "trcmdkt", megabytesOf(stats.bytes), stats.mails, countBlocks(commands), m,
             verdict("s", m.seconds, 1.0)});
    }

    // The other hosts' programs on captures of their own.
    for (Host host : {Host::NiftyServe, Host::Vs, Host::BigModel}) {
        tr::bench::WorkloadShape shape{host, 19, 50 * scale, 0.5, 0.2, 3, 12, 10};
        auto stats = tr::bench::writeWorkload(shape, capture, config, commands);
        Measure m = measure(repeats, fresh, runProgram(host));
        add({"mixed mail", tr::bench::programFor(host), megabytesOf(stats.bytes), stats.mails, countBlocks(commands), m, ""});
    }
    std::filesystem::remove_all(dir);
    return 0;
}
