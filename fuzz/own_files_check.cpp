// The readers of the command file's journal and record of taken mail, on any bytes: they never
// read a record cut short as a whole one, and what they read back is what they would write.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/journal.h"
#include "ledger/taken_record.h"
#include "fuzz/fuzz_checks.h"

namespace tr::fuzz {

namespace {

[[noreturn]] void broken(const char* property, std::string_view text) {
    std::fprintf(stderr, "property broken: %s (%zu bytes)\n", property, text.size());
    std::abort();
}

void require(bool holds, const char* property, std::string_view text) {
    if (!holds) broken(property, text);
}

// The cut places to try: every one for a short text, some spread over a long one.
std::vector<std::size_t> cuts(std::size_t size) {
    std::vector<std::size_t> places;
    const std::size_t step = size <= 512 ? 1 : size / 256;
    for (std::size_t at = 0; at < size; at += step) places.push_back(at);
    if (size > 0) places.push_back(size - 1);
    return places;
}

bool sameCommit(const JournalRecord& a, const JournalRecord& b) {
    return a.format == b.format && a.length == b.length && a.commands == b.commands && a.cancelled == b.cancelled &&
           a.wroteRecord == b.wroteRecord && a.record == b.record && a.captureSize == b.captureSize &&
           a.captureDigest == b.captureDigest && a.namesCapture == b.namesCapture && a.capture == b.capture;
}

void checkJournal(std::string_view text) {
    JournalRecord whole;
    const JournalState state = parseJournal(text, whole);
    require(state != JournalState::Absent && state != JournalState::Unreadable, "a text is a journal or torn", text);
    require(state == JournalState::Found || !whole.committed, "a torn journal commits nothing", text);
    for (std::size_t cut : cuts(text.size())) {
        JournalRecord part;
        if (parseJournal(text.substr(0, cut), part) != JournalState::Found || !part.committed) continue;
        // A commit read from a prefix is one the whole journal holds too: nothing after a whole
        // commit line takes it back, and no part of a line reads as the line.
        require(state == JournalState::Found && whole.committed && sameCommit(part, whole),
                "a commit in a prefix is the journal's own", text);
    }
}

void checkRecord(std::string_view text, const RecordClock& clock) {
    TakenRecord record;
    const RecordLoad load = record.parse(text, clock);
    require(load == RecordLoad::Ok || load == RecordLoad::Malformed, "a text is a record or refused", text);
    // A repair makes a whole record of any text; of a whole record, the same one.
    TakenRecord salvaged;
    std::vector<DroppedLine> dropped;
    require(salvaged.salvageText(text, clock, dropped) == RecordLoad::Ok, "any text can be salvaged", text);
    TakenRecord repaired;
    require(repaired.parse(salvaged.text(clock), clock) == RecordLoad::Ok, "a salvaged record reads back", text);
    if (load != RecordLoad::Ok) {
        require(record.size() == 0, "a refused record holds nothing", text);
        require(salvaged.changed(), "a refused record is written again by a repair", text);
        return;
    }
    require(dropped.empty() && salvaged.text(clock) == record.text(clock), "a whole record is salvaged whole", text);
    for (std::size_t cut : cuts(text.size())) {
        TakenRecord part;
        require(part.parse(text.substr(0, cut), clock) == RecordLoad::Malformed, "a record cut short is refused", text);
    }
    const std::string written = record.text(clock);
    TakenRecord back;
    require(back.parse(written, clock) == RecordLoad::Ok, "what is written reads back", text);
    require(back.size() <= record.size() && !back.changed(), "what is written reads back whole", text);
    require(back.text(clock) == written, "writing is stable", text);
}

}  // namespace

void checkOwnFiles(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        checkJournal(text);
    else
        checkRecord(text, TakenRecord::clockAt((20000 + data[0]) * 86400LL, data[0] % 4 == 1 ? "fuzz" : "other"));
}

}  // namespace tr::fuzz
