// What the command line's options print instead of a run: the help text, the version text, and
// the refusal of an unknown option. Each returns the program's exit status; a text that cannot
// be written makes it 1, with the reason on err.
#pragma once

#include <cstdio>

#include "mail/host_profile.h"

namespace tr {

int printHelp(const HostProfile& profile, std::FILE* out, std::FILE* err);
int printVersion(const HostProfile& profile, std::FILE* out, std::FILE* err);
// Status 2: the command line is refused before anything is read.
int refuseOption(const HostProfile& profile, const char* word, std::FILE* out, std::FILE* err);

}  // namespace tr
