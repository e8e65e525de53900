// trcmdvs: the command interface for VS captures.
#include "driver/run_driver.h"
#include "hosts/vs_format.h"

int main(int argc, char** argv) {
    static const tr::HostProfile profile = {"Type VS Version 0.02", "TRCMDVS", tr::VsFormat::make};
    return tr::runDriver(argc, argv, profile);
}
