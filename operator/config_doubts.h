// Whether a configuration makes a run doubtful: one slip in it (a misspelt key, an IDLEN that is
// no plain number, a cancel pattern with a blank) can turn a ban off or cut every sender ID
// wrong, so a run under it should keep what it read. This module only judges: it says nothing,
// changes nothing, and leaves what is kept to the caller.
#pragma once

#include <string>
#include <vector>

#include "config/config_store.h"
#include "mail/host_profile.h"

namespace tr {

struct ConfigDoubt {
    // Each reason in words, naming the key or value ("CDI is no key, and close to CID").
    std::vector<std::string> reasons;
    bool doubtful() const { return !reasons.empty(); }
    // The reasons joined by "; ".
    std::string why() const;
};

// The configuration is doubtful for this program when it holds a key that no program of the four
// reads and that, letters compared without case, is one of this program's keys or one edit from
// one (CDI, cid, MAILEDN); when the program reads IDLEN and it is missing or not digits alone
// (0x8, 8x, " 8"); or when a CID value holds a space or a tab. Another program's keys (IDLEN for
// trcmdvs) and keys far from every key (COLOUR) raise no doubt.
ConfigDoubt judgeConfiguration(ConfigStore& store, const HostProfile& profile);

}  // namespace tr
