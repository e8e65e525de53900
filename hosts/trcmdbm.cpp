// trcmdbm: the command interface for BIG-Model captures.
#include "driver/run_driver.h"
#include "hosts/bigmodel_format.h"

int main(int argc, char** argv) {
    static const tr::HostProfile profile = {"Type BIG-Model Version 0.02", "TRCMDBM", tr::BigModelFormat::make};
    return tr::runDriver(argc, argv, profile);
}
