// Four lanes take 8 bytes each per 32-byte stripe, a multiply and a rotate apiece; the tail and
// the length are folded in at the end. Kept byte for byte as journals of the first format used it.
#include "ledger/former_digest.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "platform/platform.h"

namespace tr {

namespace {

// Computes a 64-bit digest of a file of any size without holding it whole. formerDigestOfFile
// feeds each chunk it reads to update, which mixes whole 32-byte stripes into the lanes and
// carries the rest over to the next call, so the result does not depend on how reads split the
// file. value changes no state, and its result covers the bytes given so far.
class FormerDigest {
public:
    void update(const void* data, std::size_t size);
    std::uint64_t value() const;
    std::uint64_t size() const { return total_; }

private:
    void stripe(const unsigned char* data);

    std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ULL + 0xC2B2AE3D27D4EB4FULL, 0xC2B2AE3D27D4EB4FULL, 0,
                               0 - 0x9E3779B185EBCA87ULL};
    // Never initialised: only the first carried_ bytes mean anything, and between calls carried_
    // stays below 32.
    unsigned char carry_[32];
    std::size_t carried_ = 0;
    std::uint64_t total_ = 0;
};

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

// bits must be 1 to 63, since a shift by 64 is undefined.
std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Eight bytes as a little-endian number, the same value on every byte order.
std::uint64_t load(const unsigned char* p) {
    std::uint64_t x;
    // Copied rather than cast, because p may have any alignment.
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) { return rotate(lane + input * kPrime2, 31) * kPrime1; }

void FormerDigest::stripe(const unsigned char* data) {
    for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], load(data + 8 * i));
}

void FormerDigest::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Counted before size is reduced below.
    total_ += size;
    // After 40 bytes 8 are carried; a next call with 30 takes 24 to fill the stripe and leaves 6
    // to carry.
    if (carried_ > 0) {
        std::size_t take = std::min(size, sizeof carry_ - carried_);
        std::memcpy(carry_ + carried_, bytes, take);
        carried_ += take;
        bytes += take;
        size -= take;
        if (carried_ < sizeof carry_) return;
        stripe(carry_);
        carried_ = 0;
    }
    for (; size >= sizeof carry_; bytes += sizeof carry_, size -= sizeof carry_) stripe(bytes);
    std::memcpy(carry_, bytes, size);
    carried_ = size;
}

std::uint64_t FormerDigest::value() const {
    std::uint64_t h = rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) + rotate(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kPrime1 + kPrime3;
    // The length goes in before the tail, and total_ counts the carried bytes too.
    h += total_;
    for (std::size_t i = 0; i < carried_; ++i) h = rotate(h ^ (carry_[i] * kPrime3), 11) * kPrime1;
    // Multiplying moves changes only towards higher bits, so these shifts bring them back down.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
}

}  // namespace

// A failed open leaves size and digest untouched; a failed read sets them for the part read, so
// they count only on true.
bool formerDigestOfFile(const char* path, std::uint64_t& size, std::uint64_t& digest) {
    int fd = sys::calls().open(path, O_RDONLY, 0);
    if (fd < 0) return false;
    FormerDigest former;
    constexpr std::size_t kChunk = 64 * 1024;
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    bool ok = true;
    for (;;) {
        long long n = sys::calls().read(fd, chunk.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        former.update(chunk.get(), static_cast<std::size_t>(n));
    }
    // Kept because close may overwrite the errno of a failed read.
    int error = errno;
    sys::calls().close(fd);  // only read
    errno = error;
    size = former.size();
    digest = former.value();
    return ok;
}

}  // namespace tr
