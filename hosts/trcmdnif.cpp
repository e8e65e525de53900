// trcmdnif: the command interface for NIFTY-Serve captures.
#include "driver/run_driver.h"
#include "hosts/profiles.h"

int main(int argc, char** argv) { return tr::runMain(argc, argv, tr::kTrcmdnifProfile); }
