// The four programs' profiles: banner line, name and mail-log format of each.
#pragma once

#include "mail/host_profile.h"

namespace tr {

extern const HostProfile kTrcmdktProfile;
extern const HostProfile kTrcmdnifProfile;
extern const HostProfile kTrcmdvsProfile;
extern const HostProfile kTrcmdbmProfile;

}  // namespace tr
