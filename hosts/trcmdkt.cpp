// trcmdkt: the command interface for KTBBS captures.
#include "driver/run_driver.h"
#include "hosts/ktbbs_format.h"

int main(int argc, char** argv) {
    static const tr::HostProfile profile = {"Type KTBBS Version 0.03", "TRCMDKT", tr::KtbbsFormat::make};
    return tr::runDriver(argc, argv, profile);
}
