/*
 * Lists the file trees that a power cut could leave at each point of a recorded run, from before
 * the first call to after the last. For one point it finds the data calls and name changes that no
 * sync has yet made durable, and lists what could be kept of each. It then replays the trace once
 * for each chosen combination, leaving out what was lost. The replay keeps contents by file number
 * and names in a separate map, so data and name can survive without each other. One set of hashes
 * serves all points, and a state keeps the note of the first cut that led to it.
 */
#include "crash_states.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace tr::test {

namespace {

// How much of one file's unsynced data a state keeps: the first `whole` data calls, then
// `partBytes` bytes of the next write.
struct DataCut {
    std::size_t whole = 0;
    // Zero means that nothing of the next call is kept; otherwise that call is a write, and this
    // is less than its length.
    std::size_t partBytes = 0;
};

// Places inside a write worth cutting at: a byte in, half-way, a byte short, and the starts of
// the command blocks in it (a few of them, spread out), so that whole and cut blocks both show.
std::vector<std::size_t> cutsInside(const std::string& bytes) {
    std::set<std::size_t> cuts;
    // A set makes places that coincide count once: in a write of 2 bytes all three are 1. A write
    // of one byte has no inside.
    if (bytes.size() > 1) cuts.insert({1, bytes.size() / 2, bytes.size() - 1});
    std::vector<std::size_t> blocks;
    for (std::size_t at = bytes.find("Start.FL.Command"); at != std::string::npos;
         at = bytes.find("Start.FL.Command", at + 1))
        if (at > 0) blocks.push_back(at);
    const std::size_t most = 4;
    // Spreads the picks evenly: of 10 block starts it takes numbers 0, 2, 5 and 7, and of four or
    // fewer it takes them all.
    for (std::size_t i = 0; i < std::min(most, blocks.size()); ++i)
        cuts.insert(blocks[i * blocks.size() / std::min(most, blocks.size())]);
    // A cut at either end would repeat a choice made of whole calls alone.
    cuts.erase(0);
    cuts.erase(bytes.size());
    return {cuts.begin(), cuts.end()};
}

// A truncation is data too, as it has to keep its place among the writes of the same file.
bool isData(const FileOp& op) { return op.kind == FileOp::Write || op.kind == FileOp::Truncate; }
bool isName(const FileOp& op) {
    return op.kind == FileOp::Create || op.kind == FileOp::Rename || op.kind == FileOp::Unlink;
}

// The folders a name change is made in.
std::vector<std::string> foldersOf(const FileOp& op) {
    std::vector<std::string> folders{folderOf(op.path)};
    // The target's folder goes last, where cutBefore() looks for the one whose sync makes the
    // change durable.
    if (op.kind == FileOp::Rename && folderOf(op.target) != folders[0]) folders.push_back(folderOf(op.target));
    return folders;
}

// Keeps references to the trace and the first tree, which must outlive it. One object has to serve
// all points of a run, or states that two cuts share would be listed twice.
class Explorer {
public:
    Explorer(const FileTrace& trace, const FileTree& before, CrashModel model)
        : trace_(trace), before_(before), model_(model) {}

    // The choices a cut before call `point` leaves open: per file with unsynced data, its cuts;
    // and the sets of unsynced name changes lost.
    void cutBefore(std::size_t point, std::size_t bound, std::vector<CrashState>& states) {
        const auto& ops = trace_.ops;
        // Data: per file, the calls since its last sync.
        std::map<int, std::vector<std::size_t>> unsynced;
        // A sync clears the calls of its own file only. The rest stay in trace order, and a call's
        // place in its list is the rank that add() compares with the cut.
        for (std::size_t i = 0; i < point; ++i) {
            if (isData(ops[i])) unsynced[ops[i].file].push_back(i);
            if (ops[i].kind == FileOp::SyncFile) unsynced.erase(ops[i].file);
        }
        std::vector<int> files;
        std::vector<std::vector<DataCut>> dataChoices;
        for (const auto& [file, calls] : unsynced) {
            std::vector<DataCut> cuts;
            // With one write of 10 bytes and no block start in it, the choices are nothing, 1, 5
            // or 9 bytes, and the whole call. The first choice keeps none of the data and the last
            // keeps all of it, which the sampling below uses.
            for (std::size_t whole = 0; whole <= calls.size(); ++whole) {
                cuts.push_back({whole, 0});
                // Only a write can be kept in part; a truncation happens or does not.
                if (whole < calls.size() && ops[calls[whole]].kind == FileOp::Write)
                    for (std::size_t bytes : cutsInside(ops[calls[whole]].bytes)) cuts.push_back({whole, bytes});
            }
            files.push_back(file);
            dataChoices.push_back(std::move(cuts));
        }
        // Names: which of the name changes before the cut may be lost.
        std::vector<std::size_t> open;  // name changes not yet made durable
        for (std::size_t i = 0; i < point; ++i) {
            if (isName(ops[i])) open.push_back(i);
            if (ops[i].kind != FileOp::SyncFolder) continue;
            std::erase_if(open, [&](std::size_t change) {
                // In this model the sync of any folder makes all earlier name changes durable,
                // wherever they were made.
                if (model_ == CrashModel::Ordered) return true;
                std::vector<std::string> folders = foldersOf(ops[change]);
                // A change in two folders lasts once the second of them is synced too; the model
                // keeps it simple and asks for the target's folder.
                return folders.back() == ops[i].path;
            });
        }
        std::vector<std::set<std::size_t>> nameChoices;
        if (model_ == CrashModel::Ordered) {
            // Each set holds the lost changes, so the kept ones are the oldest: with three open,
            // the sets lose all three, the last two, the last one and none.
            for (std::size_t kept = 0; kept <= open.size(); ++kept) nameChoices.emplace_back(open.begin() + kept, open.end());
        } else {
            // Each bit of the mask loses one change, so three open changes give 8 sets. Past
            // twelve the number stays at 4096, and the later changes are kept in all of them.
            const std::size_t subsets = open.size() >= 12 ? 1u << 12 : 1u << open.size();
            for (std::size_t mask = 0; mask < subsets; ++mask) {
                std::set<std::size_t> lost;
                for (std::size_t b = 0; b < open.size() && b < 12; ++b)
                    if (mask & (1u << b)) lost.insert(open[b]);
                nameChoices.push_back(std::move(lost));
            }
        }

        std::size_t total = nameChoices.size();
        // Multiplying stops once the total is over the bound, which keeps a long list of files
        // from overflowing it.
        for (const auto& cuts : dataChoices) total = total > bound ? total : total * cuts.size();
        auto make = [&](std::size_t names, const std::vector<std::size_t>& picks) {
            std::map<int, DataCut> cut;
            for (std::size_t f = 0; f < files.size(); ++f) cut[files[f]] = dataChoices[f][picks[f]];
            add(point, nameChoices[names], cut, unsynced, states);
        };
        std::vector<std::size_t> picks(files.size(), 0);
        if (total <= bound) {
            // Every combination, counted out like the digits of a number.
            for (std::size_t names = 0; names < nameChoices.size(); ++names) {
                std::fill(picks.begin(), picks.end(), 0);
                // With 2 and 3 choices the picks run 00, 10, 01, 11, 02, 12; then every digit has
                // wrapped and the loop ends. Without unsynced files it makes one state and stops.
                for (;;) {
                    make(names, picks);
                    std::size_t f = 0;
                    while (f < files.size() && ++picks[f] == dataChoices[f].size()) picks[f++] = 0;
                    if (f == files.size()) break;
                }
            }
            return;
        }
        make(0, picks);
        for (std::size_t f = 0; f < files.size(); ++f) picks[f] = dataChoices[f].size() - 1;
        make(nameChoices.size() - 1, picks);
        // The seed depends on the point alone, so a failing state comes up again on the next run.
        std::mt19937 random(static_cast<unsigned>(point) * 7919u + 17u);
        // Starts at 2 for the two states made above. A pick that leads to a known state is dropped
        // in add(), so the sample can be smaller than the bound.
        for (std::size_t n = 2; n < bound; ++n) {
            for (std::size_t f = 0; f < files.size(); ++f) picks[f] = random() % dataChoices[f].size();
            make(random() % nameChoices.size(), picks);
        }
    }

private:
    void add(std::size_t point, const std::set<std::size_t>& lost, const std::map<int, DataCut>& cuts,
             const std::map<int, std::vector<std::size_t>>& unsynced, std::vector<CrashState>& states) {
        const auto& ops = trace_.ops;
        std::vector<std::string> contents(static_cast<std::size_t>(trace_.files));
        std::map<std::string, int> names;
        // A file's number is its place in this list. TraceReader counts the same way, so both must
        // be given the same tree.
        for (std::size_t f = 0; f < before_.files.size(); ++f) {
            contents[f] = before_.files[f].second;
            names[before_.files[f].first] = static_cast<int>(f);
        }
        std::string note = "cut before call " + std::to_string(point) + " of " + std::to_string(ops.size());
        if (point < ops.size()) note += " (" + ops[point].line + ")";
        for (std::size_t i = 0; i < point; ++i) {
            const FileOp& op = ops[i];
            if (isData(op)) {
                std::size_t keep = op.bytes.size();
                auto calls = unsynced.find(op.file);
                // For a call that a later sync covered, the search ends at the list's size, and
                // the call is then replayed in full.
                auto rank = calls == unsynced.end()
                                ? 0
                                : static_cast<std::size_t>(std::find(calls->second.begin(), calls->second.end(), i) -
                                                           calls->second.begin());
                if (calls != unsynced.end() && rank < calls->second.size()) {  // not yet synced
                    const DataCut& cut = cuts.at(op.file);
                    // With a cut of 1 whole call and 5 bytes, rank 0 is replayed in full, rank 1
                    // with its first 5 bytes, and rank 2 is skipped.
                    if (rank > cut.whole || (rank == cut.whole && cut.partBytes == 0)) continue;
                    if (rank == cut.whole) keep = cut.partBytes;
                }
                std::string& bytes = contents[static_cast<std::size_t>(op.file)];
                if (op.kind == FileOp::Truncate) {
                    bytes.resize(static_cast<std::size_t>(op.offset));
                } else {
                    auto at = static_cast<std::size_t>(op.offset);
                    // A write beyond the end fills the gap with zero bytes, as a hole in a file
                    // reads.
                    if (bytes.size() < at + keep) bytes.resize(at + keep);
                    bytes.replace(at, keep, op.bytes, 0, keep);
                }
                continue;
            }
            if (!isName(op) || lost.count(i) != 0) continue;
            if (op.kind == FileOp::Create) {
                names[op.path] = op.file;
            } else if (op.kind == FileOp::Unlink) {
                // A rename whose source has no name, because its creation was lost, changes
                // nothing, and an older file at the target stays.
                names.erase(op.path);
            } else if (auto from = names.find(op.path); from != names.end()) {
                int file = from->second;
                names.erase(from);
                names[op.target] = file;
            }
        }
        for (std::size_t i : lost) note += "; lost: " + ops[i].line;
        for (const auto& [file, cut] : cuts)
            note += "; file " + std::to_string(file) + " keeps " + std::to_string(cut.whole) + " of its unsynced calls" +
                    (cut.partBytes != 0 ? " and " + std::to_string(cut.partBytes) + " bytes" : "");
        CrashState state{note, {{}, before_.folders}};
        // A file without a name is left out, though its data was replayed.
        for (const auto& [path, file] : names) state.tree.files.emplace_back(path, contents[static_cast<std::size_t>(file)]);
        std::string key;
        // The length in front of the bytes keeps one file's content from running into the next
        // path, so different trees give different keys.
        for (const auto& [path, bytes] : state.tree.files) key += path + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
        if (seen_.insert(std::hash<std::string>{}(key)).second) states.push_back(std::move(state));
    }

    const FileTrace& trace_;
    const FileTree& before_;
    CrashModel model_;
    std::set<std::size_t> seen_;
};

}  // namespace

std::vector<CrashState> crashStates(const FileTrace& trace, const FileTree& before, CrashModel model,
                                    std::size_t boundPerCut) {
    Explorer explorer(trace, before, model);
    std::vector<CrashState> states;
    // The last point lies after the final call: data and names that were never synced can still be
    // lost there.
    for (std::size_t point = 0; point <= trace.ops.size(); ++point) explorer.cutBefore(point, boundPerCut, states);
    return states;
}

}  // namespace tr::test
