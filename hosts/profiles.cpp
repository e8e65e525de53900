#include "hosts/profiles.h"

#include "hosts/bigmodel_format.h"
#include "hosts/ktbbs_format.h"
#include "hosts/niftyserve_format.h"
#include "hosts/vs_format.h"

namespace tr {

const HostProfile kTrcmdktProfile = {"Type KTBBS Version 0.03", "TRCMDKT", KtbbsFormat::make};
const HostProfile kTrcmdnifProfile = {"Type NIFTY-Serve Version 0.02", "TRCMDNIF", NiftyServeFormat::make};
const HostProfile kTrcmdvsProfile = {"Type VS Version 0.02", "TRCMDVS", VsFormat::make};
const HostProfile kTrcmdbmProfile = {"Type BIG-Model Version 0.02", "TRCMDBM", BigModelFormat::make};

}  // namespace tr
