// Digests of byte streams fed in pieces of any size: XXH3-128 from the xxHash library, what
// tells one mail or one record file from another. It is no protection against a deliberate
// forgery, only against a different or changed text. No allocation, no failure. The digest of
// bytes fed in pieces is that of the same bytes fed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/byte_search.h"

namespace tr {

struct Digest128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const Digest128&, const Digest128&) = default;
};

class Digest {
public:
    Digest();
    void reset();  // to what a new one holds
    // Inline for the small pieces a mail is known by, a line or less each: they are gathered
    // and handed to the hash a few KiB at a time, or all at once when they are no more.
    void update(const void* data, std::size_t size) {
        if (size > sizeof stage_ - staged_) return updateState(data, size);
        if (size > 0) std::memcpy(stage_ + staged_, data, size);
        staged_ += size;
        total_ += size;
    }
    // update(data, size), then a newline: a line of a mail to be known, in one copy to the stage
    // when both fit.
    void updateLine(const void* data, std::size_t size) {
        if (size >= sizeof stage_ - staged_) {
            update(data, size);
            update("\n", 1);
            return;
        }
        copyBytes(reinterpret_cast<char*>(stage_) + staged_, static_cast<const char*>(data), size);
        stage_[staged_ + size] = '\n';
        staged_ += size + 1;
        total_ += size + 1;
    }
    // The digest of everything fed so far; feeding may go on afterwards.
    Digest128 value() const;
    std::uint64_t size() const { return total_; }

private:
    void updateState(const void* data, std::size_t size);

    alignas(64) unsigned char state_[640];  // an XXH3_state_t, which the header keeps opaque here
    bool stateFed_ = false;  // else what was fed is the staged bytes alone
    std::size_t staged_ = 0;
    unsigned char stage_[4096];  // bytes fed and not yet handed to the state
    std::uint64_t total_ = 0;
};

Digest128 digestOf(std::string_view bytes);

// 32 lower-case hex digits, high half first, as xxhsum -H2 prints it; and back (false when text
// is not exactly that).
std::string toHex(const Digest128& digest);
bool fromHex(std::string_view text, Digest128& digest);

// Feeds digest what fd reads from where it stands: length bytes, or up to the end of the file
// when length is negative. False, with errno set, when a read fails or the file ends sooner.
bool digestReads(int fd, long long length, Digest& digest);

}  // namespace tr
