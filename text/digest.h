// A fast 64-bit digest of a byte stream, fed in pieces of any size: what tells one capture from
// another when a run decides whether it has already converted it. It is no protection against
// a deliberate forgery, only against a different or changed file; the size is compared too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tr {

class Digest {
public:
    void update(const void* data, std::size_t size);
    // The digest of everything fed so far; feeding may go on afterwards.
    std::uint64_t value() const;
    std::uint64_t size() const { return total_; }

private:
    void stripe(const unsigned char* data);

    std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ULL + 0xC2B2AE3D27D4EB4FULL, 0xC2B2AE3D27D4EB4FULL, 0,
                               0 - 0x9E3779B185EBCA87ULL};
    unsigned char carry_[32];
    std::size_t carried_ = 0;
    std::uint64_t total_ = 0;
};

// Feeds digest what fd reads from where it stands: length bytes, or up to the end of the file
// when length is negative. False, with errno set, when a read fails or the file ends sooner.
bool digestReads(int fd, long long length, Digest& digest);

}  // namespace tr
