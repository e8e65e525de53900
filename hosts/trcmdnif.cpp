// trcmdnif: the command interface for NIFTY-Serve captures.
#include "driver/run_driver.h"
#include "hosts/niftyserve_format.h"

int main(int argc, char** argv) {
    static const tr::HostProfile profile = {"Type NIFTY-Serve Version 0.02", "TRCMDNIF", tr::NiftyServeFormat::make};
    return tr::runDriver(argc, argv, profile);
}
