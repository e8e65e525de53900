/*
 * Defines four constant profiles, each joining a host's banner, names and version to its key help
 * and to the factory that makes its mail-log format. This include also gives the const objects
 * external linkage: without the header's extern declarations they would be private to this unit
 * and the programs would not link.
 */
#include "hosts/profiles.h"

#include "hosts/formats.h"

namespace tr {

// Macros and not constants, because the compiler joins only adjacent string literals. Each key
// line ends in its own newline, so the blocks can be put together in any order.
#define TR_COMMON_KEYS                                                     \
    "  CMDMAIL     the capture of the host's mail to read\n"               \
    "  TRCMDFILE   the command file the command blocks are appended to\n"  \
    "  NETID       the text after the \"/\" of a block's SenderNetID: line\n" \
    "  UPFILE      the text after UpFile: on a block's UpFile: line\n"      \
    "  UPFMT       the text after the \"/\" of a block's UpFile: line\n"    \
    "  CID         a sender ID pattern whose command mails are cancelled (repeatable)\n"
#define TR_PATTERN_KEYS                                              \
    "  FHEAD       the pattern of a mail's header line\n"            \
    "  MAILHEAD    the pattern of the line that marks a command mail\n" \
    "  MAILEND     the pattern of a mail's end line\n"
#define TR_DELETE_KEY "  DELETE      a file deleted at the end of the run (repeatable)\n"

const HostProfile kTrcmdktProfile = {
    "Type KTBBS Version 0.03", "TRCMDKT", "trcmdkt", "0.03",
    TR_COMMON_KEYS TR_PATTERN_KEYS "  IDLEN       the width of the sender ID in bytes, 0 to 21 (0 when missing)\n" TR_DELETE_KEY,
    makeKtbbsFormat};
// The pattern keys are left out of the help because makeNiftyServeFormat ignores the store it is
// given.
const HostProfile kTrcmdnifProfile = {"Type NIFTY-Serve Version 0.02", "TRCMDNIF", "trcmdnif", "0.02",
                                      TR_COMMON_KEYS TR_DELETE_KEY, makeNiftyServeFormat};
const HostProfile kTrcmdvsProfile = {"Type VS Version 0.02", "TRCMDVS", "trcmdvs", "0.02",
                                     TR_COMMON_KEYS TR_PATTERN_KEYS TR_DELETE_KEY, makeVsFormat};
const HostProfile kTrcmdbmProfile = {"Type BIG-Model Version 0.02", "TRCMDBM", "trcmdbm", "0.02",
                                     TR_COMMON_KEYS TR_PATTERN_KEYS TR_DELETE_KEY, makeBigModelFormat};

#undef TR_COMMON_KEYS
#undef TR_PATTERN_KEYS
#undef TR_DELETE_KEY

}  // namespace tr
