// trcmdvs: the command interface for VS captures.
#include "driver/run_driver.h"
#include "hosts/profiles.h"

int main(int argc, char** argv) { return tr::runMain(argc, argv, tr::kTrcmdvsProfile); }
