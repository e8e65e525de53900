// Deterministic captures and configurations for the bench: realistic mails of each host, with a
// chosen share of command mails and of cancelled senders, double-byte text, parameter sections
// and a cancel list of any size, all from one seed.
#pragma once

#include <cstdint>
#include <string>

namespace tr::bench {

enum class Host { Ktbbs, NiftyServe, Vs, BigModel };

struct WorkloadShape {
    Host host = Host::Ktbbs;
    std::uint64_t seed = 1;
    double megabytes = 10;      // the capture grows until it is this large
    double commandShare = 0.5;  // of all mails
    double cancelShare = 0.0;   // of the command mails
    int minBodyLines = 3;
    int maxBodyLines = 12;
    int cancelListSize = 10;    // CID entries, half plain IDs and half wildcard patterns
    // Of the CID entries, this share are patterns that begin with a star ("*QX<n>*").
    double leadingStarShare = 0.0;
    // When above 0, FHEAD is a run of this many stars (it then matches every line).
    std::size_t headerStars = 0;
};

struct WorkloadStats {
    std::uint64_t bytes = 0;
    std::uint64_t mails = 0;
    std::uint64_t commandMails = 0;
    std::uint64_t cancelled = 0;
};

// Writes the capture to capturePath and a matching configuration to configPath (naming
// commandPath as the command file); returns what the capture holds.
WorkloadStats writeWorkload(const WorkloadShape& shape, const std::string& capturePath, const std::string& configPath,
                            const std::string& commandPath);

const char* programFor(Host host);
// The fixed text every header line of the host begins with, for grep.
const char* headerFixedPart(Host host);

}  // namespace tr::bench
