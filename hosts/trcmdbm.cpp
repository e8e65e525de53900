// trcmdbm: the command interface for BIG-Model captures.
#include "driver/run_driver.h"
#include "hosts/profiles.h"

int main(int argc, char** argv) { return tr::runMain(argc, argv, tr::kTrcmdbmProfile); }
