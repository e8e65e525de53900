// The editing operations of the configuration store against a model that is the list as plainly
// as it can be kept: a linked list of nodes with a last, empty end marker, walked from the head
// for every lookup and every sorted insertion, positions held as nodes. An insertion before an
// entry fills that entry's node and moves the entry to a new node behind it; an append fills the
// end marker and puts a new one behind it. So a position keeps designating its node, which is
// what the store's list positions must do. The entry the last lookup found is held apart from
// the walk's state, as no cursor saves it, and follows its entry when an insertion moves it.
// Every step of a lookup or an insertion walks the list, so the stores are kept small: a copy
// doubles them, and a few dozen bytes would otherwise build stores of millions of entries.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "config/config_edit.h"
#include "config/config_store.h"
#include "fuzz/fuzz_checks.h"
#include "text/wildcard.h"

namespace tr::fuzz {

namespace {

// An entry's key and value; the last node of a list is the end marker, whose strings stay empty
// until an append fills them.
struct Node {
    std::string key, value;
};

using Nodes = std::list<Node>;
using Position = Nodes::iterator;

struct ModelState {
    Position resume;
    std::optional<std::string> pattern;
};

class ListModel {
public:
    explicit ListModel(bool sorted) : sorted_(sorted) {
        nodes_.push_back({});  // the end marker
        state_.resume = end();
    }

    // The marker, not nodes_.end(): stepping on from the last entry gives a node that can later be
    // filled.
    Position end() { return std::prev(nodes_.end()); }
    bool empty() { return nodes_.begin() == end(); }
    std::vector<std::pair<std::string, std::string>> entries() {
        std::vector<std::pair<std::string, std::string>> all;
        for (Position p = nodes_.begin(); p != end(); ++p) all.emplace_back(p->key, p->value);
        return all;
    }

    void append(Node node) {
        *end() = std::move(node);
        nodes_.push_back({});
    }
    void insert(Node node) {
        if (sorted_)
            for (Position p = nodes_.begin(); p != end(); ++p)
                if (compareKeys(p->key.c_str(), node.key.c_str()) > 0) {
                    nodes_.insert(std::next(p), std::move(*p));
                    *p = std::move(node);
                    if (found_ == p) found_ = std::next(p);
                    return;
                }
        append(std::move(node));
    }

    const char* walk(Position from, const char* defaultValue) {
        for (Position p = from; p != end(); ++p) {
            if (wildcardMatch(p->key.c_str(), state_.pattern->c_str())) {
                found_ = p;
                state_.resume = std::next(p);
                return p->value.c_str();
            }
        }
        state_.resume = end();
        return defaultValue;
    }
    const char* findFirst(const std::string& name) {
        state_.pattern = name;
        return walk(nodes_.begin(), nullptr);
    }
    const char* findNext() { return state_.pattern ? walk(state_.resume, nullptr) : nullptr; }
    const char* foundKey() { return found_ ? (*found_)->key.c_str() : nullptr; }

    // The removal moves a position on the removed node to the next one, the store's own and
    // those of saved cursors alike; the entry found, when it goes, is found no more.
    void remove(Position p, std::vector<ModelState*>& saved) {
        for (ModelState* s : saved) forgetNode(*s, p);
        forgetNode(state_, p);
        if (found_ == p) found_.reset();
        nodes_.erase(p);
    }
    int removeMatch(const std::string& name, std::vector<ModelState*>& saved) {
        for (Position p = nodes_.begin(); p != end(); ++p)
            if (wildcardMatch(p->key.c_str(), name.c_str())) {
                remove(p, saved);
                return 1;
            }
        return 0;
    }
    // Counting and setting look their name up, so they find the last match and the first.
    std::size_t countMatches(const std::string& name) {
        std::size_t n = 0;
        for (Position p = nodes_.begin(); p != end(); ++p)
            if (wildcardMatch(p->key.c_str(), name.c_str())) {
                found_ = p;
                ++n;
            }
        return n;
    }
    int set(const std::string& name, const std::string& value, const std::string& key) {
        for (Position p = nodes_.begin(); p != end(); ++p)
            if (wildcardMatch(p->key.c_str(), name.c_str())) {
                p->value = value;
                found_ = p;
                return 1;
            }
        insert({key, value});
        return 0;
    }
    void clear(std::vector<ModelState*>& saved) {
        while (!empty()) remove(nodes_.begin(), saved);
    }

    ModelState state_;
    // The index keyAt used last; a negative index asks for it again.
    long lastIndex_ = 0;

private:
    void forgetNode(ModelState& s, Position p) {
        if (s.resume == p) s.resume = std::next(p);
    }

    bool sorted_;
    Nodes nodes_;
    std::optional<Position> found_;  // the entry the last successful lookup found
};

const char* const kKeys[] = {"A", "B", "C", "CID", "CMDMAIL", "\x82\xA0", "A\x81", "", "a"};
// The names serve both as patterns and, in setString and keepRandomOne, as keys to insert. "Z" is
// none of kKeys, so it misses until such an operation has added it.
const char* const kNames[] = {"*", "A", "C*", "?", "B", "CID", "\\*", "A\x81", "*D*", "\x82\xA0", "", "Z"};

// One store and its model, with two cursor slots each.
struct Pair {
    Pair(bool sorted) : store("", sorted ? 0u : KeepInsertionOrder, '&'), model(sorted) {}
    ConfigStore store;
    ListModel model;
    ConfigCursor cursors[2];
    ModelState modelCursors[2];
    bool saved[2] = {false, false};
    // Only slots in use are listed: a slot never saved holds a default iterator, which must not be
    // compared with one of the list.
    std::vector<ModelState*> savedStates() {
        std::vector<ModelState*> states;
        for (int i = 0; i < 2; ++i)
            if (saved[i]) states.push_back(&modelCursors[i]);
        return states;
    }
};

// The quotes tell an empty value from a null result in the report.
std::string text(const char* p) { return p != nullptr ? std::string("\"") + p + "\"" : "null"; }

bool sameText(const char* a, const char* b) { return (a == nullptr) == (b == nullptr) && (a == nullptr || std::string(a) == b); }

// Entries a store may hold before the run stops. The model's insertions and removals walk its
// list, so an input that empties a full store and fills it again, over and over, costs the square
// of this: 0.2 s under the sanitizers at 512.
constexpr std::size_t kMostEntries = 512;

}  // namespace

std::string configEditDisagreement(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return "";
    Pair pairs[2] = {Pair((data[0] & 1) == 0), Pair((data[0] & 2) == 0)};
    std::string log;  // the operations so far, for the report
    bool bounded = true;
    for (std::size_t at = 1; at + 2 < size && bounded; at += 3) {
        Pair& p = pairs[data[at] >> 7];
        Pair& other = pairs[1 - (data[at] >> 7)];
        const unsigned op = data[at] & 0x1F;
        const std::string key = kKeys[data[at + 1] % std::size(kKeys)];
        const std::string name = kNames[data[at + 1] % std::size(kNames)];
        const std::string value = "v" + std::to_string(at);
        const unsigned small = data[at + 2];
        ConfigEditor edit(p.store);
        std::vector<ModelState*> saved = p.savedStates();
        const char* got = nullptr;
        const char* expected = nullptr;
        bool compareFound = false;
        log += std::to_string(op) + ":" + key + "/" + name + " ";
        switch (op) {
            case 0:
                p.store.addEntry(key.c_str(), value.c_str());
                p.model.insert({key, value});
                break;
            case 1:
                p.store.append(ConfigEntry(key.c_str(), value.c_str()));
                p.model.append({key, value});
                break;
            case 2:
                edit.put(ConfigEntry(key.c_str(), value.c_str()));
                p.model.set(key, value, key);  // the record's key is the name it looks up
                break;
            case 3:
                if (edit.setString(name.c_str(), value.c_str()) != p.model.set(name, value, name))
                    return "setString result after " + log;
                break;
            case 4:
                if (edit.removeMatch(name.c_str()) != p.model.removeMatch(name, saved)) return "removeMatch result after " + log;
                break;
            case 5:
                edit.removeAllMatches(name.c_str());
                while (p.model.removeMatch(name, saved) != 0) {
                }
                break;
            case 6:
                edit.removeFirstEntry();
                if (!p.model.empty()) p.model.removeMatch("*", saved);
                break;
            case 7: {
                const std::size_t n = small % 3;
                const std::size_t kept = edit.keepAtMost(name.c_str(), n);
                while (p.model.countMatches(name) > n) p.model.removeMatch(name, saved);
                if (kept != p.model.countMatches(name)) return "keepAtMost result after " + log;
                break;
            }
            case 8: case 9: case 10:
                got = p.store.findFirst(name.c_str(), nullptr);
                expected = p.model.findFirst(name);
                compareFound = true;
                break;
            case 11: case 12: case 13: case 14:
                got = p.store.findNext(nullptr);
                expected = p.model.findNext();
                compareFound = true;
                break;
            case 15:
                edit.saveCursor(p.cursors[small & 1]);
                p.modelCursors[small & 1] = p.model.state_;
                p.saved[small & 1] = true;
                break;
            case 16: {
                const int slot = small & 1;
                edit.restoreCursor(p.cursors[slot]);
                if (p.saved[slot]) {
                    p.model.state_ = p.modelCursors[slot];
                    p.modelCursors[slot].pattern.reset();
                    p.saved[slot] = false;
                } else {
                    p.model.state_.pattern.reset();  // restored once already: no pattern
                }
                break;
            }
            case 17:
                if (edit.countMatches(name.c_str()) != p.model.countMatches(name)) return "countMatches after " + log;
                break;
            case 18: {
                const long index = static_cast<long>(small % 6) - 1;
                const char* k = edit.keyAt(index);
                const long i = index < 0 ? p.model.lastIndex_ : index;
                p.model.lastIndex_ = i;
                const auto all = p.model.entries();
                const char* e = static_cast<std::size_t>(i) < all.size() ? all[static_cast<std::size_t>(i)].first.c_str() : nullptr;
                if ((k == nullptr) != (e == nullptr) || (k != nullptr && std::string(k) != e)) return "keyAt after " + log;
                break;
            }
            case 19: {
                ConfigEditor(other.store).copyMatches(p.store, name.c_str());
                for (const auto& [k, v] : p.model.entries())
                    if (wildcardMatch(k.c_str(), name.c_str())) other.model.insert({k, v});
                p.model.findFirst(name);  // the source's walk ends at its end marker
                while (p.model.findNext() != nullptr) {
                }
                break;
            }
            case 20:
                ConfigEditor(other.store).moveMatches(p.store, name.c_str());
                for (const char* v; (v = p.model.findFirst(name)) != nullptr;) {
                    other.model.insert({p.model.foundKey(), v});
                    p.model.removeMatch(name, saved);
                }
                break;
            case 21: {
                std::srand(small);
                const char* kept = edit.keepRandomOne(name.c_str());
                std::srand(small);
                const std::size_t matches = p.model.countMatches(name);
                if ((kept == nullptr) != (matches == 0)) return "keepRandomOne result after " + log;
                if (matches == 0) break;
                // The model's pick: findFirst, then rand() % count times findNext.
                const std::size_t steps = static_cast<std::size_t>(std::rand()) % matches;
                std::string pick = p.model.findFirst(name);
                for (std::size_t i = 0; i < steps; ++i) pick = p.model.findNext();
                if (pick != kept) return "keepRandomOne pick after " + log;
                while (p.model.removeMatch(name, saved) != 0) {
                }
                p.model.insert({name, pick});
                break;
            }
            case 22:
                p.store.clear();
                p.model.clear(saved);
                break;
            case 23: {  // a file loaded into the store as it stands, in line order
                static const std::string path =
                    (std::filesystem::temp_directory_path() / ("trfuzz-edit-" + std::to_string(getpid()) + ".cfg")).string();
                const char* const lineKeys[] = {"A", "B", "C", "CID", "a"};
                std::string lines;
                std::vector<Node> nodes;
                for (unsigned n = 0, bits = small; n < 1 + (bits & 3); ++n) {
                    nodes.push_back({lineKeys[(bits >> (2 + n)) % 5], value + "." + std::to_string(n)});
                    lines += nodes.back().key + "=" + nodes.back().value + "\r\n";
                }
                std::FILE* f = std::fopen(path.c_str(), "wb");
                if (f == nullptr || std::fwrite(lines.data(), 1, lines.size(), f) != lines.size() || std::fclose(f) != 0)
                    return "cannot write " + path;
                const int loaded = p.store.load(path.c_str());
                std::remove(path.c_str());
                if (loaded != 0) return "load failed after " + log;
                for (Node& node : nodes) p.model.insert(std::move(node));
                break;
            }
            default: {  // a value set on a found entry (the walk then goes on)
                const char* v = p.store.findFirst(name.c_str(), nullptr);
                const char* m = p.model.findFirst(name);
                if ((v == nullptr) != (m == nullptr)) return "findFirst before setString after " + log;
                if (edit.setString(name.c_str(), value.c_str()) != p.model.set(name, value, name))
                    return "setString result after " + log;
                break;
            }
        }
        if (compareFound && !sameText(got, expected))
            return "lookup gave " + text(got) + ", the model " + text(expected) + " after " + log;
        for (Pair* q : {&p, &other}) {
            std::vector<std::pair<std::string, std::string>> held;
            for (const ConfigEntry& e : q->store.entries()) held.emplace_back(e.key(), e.value());
            if (held != q->model.entries()) return "the list after " + log;
            if (q->store.count() != held.size()) return "count after " + log;
            if (!sameText(q->store.foundKey(), q->model.foundKey()))
                return "foundKey " + text(q->store.foundKey()) + ", the model " + text(q->model.foundKey()) + " after " + log;
            bounded = bounded && held.size() <= kMostEntries;
        }
    }
    // Both walks go on as the models' do, to their ends.
    for (Pair& p : pairs) {
        for (int n = 0; n < 64; ++n) {
            const char* got = p.store.findNext(nullptr);
            const char* expected = p.model.findNext();
            if (!sameText(got, expected))
                return "the last walk gave " + text(got) + ", the model " + text(expected) + " after " + log;
            if (got == nullptr) break;
        }
    }
    return "";
}

// The abort is what makes a disagreement count as a crash for the fuzzer.
void checkConfigEdit(const std::uint8_t* data, std::size_t size) {
    const std::string disagreement = configEditDisagreement(data, size);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "property broken: the store edits as the list model does: %s\n", disagreement.c_str());
        std::abort();
    }
}

}  // namespace tr::fuzz
