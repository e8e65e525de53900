#include "driver/stops.h"

namespace tr {

namespace {

constexpr StopRow kStops[] = {
    {Stop::NoArgument, nullptr, 1, false},  // "HELP:<program> <.cfg>", the program's name in it
    {Stop::RefusedOption, nullptr, 2, false},
    {Stop::NoConfiguration, "Not found .CFG File!\n", 1, false},
    {Stop::FormatRefused, nullptr, 1, false},  // "Not found FHEAD in .CFG File!", "Bad IDLEN in .CFG File!"
    {Stop::CannotMake, "Can't Make TR Command File!\n", 1, false},
    {Stop::CannotWrite, "Can't Write TR Command File!\n", 1, false},
    {Stop::CannotRead, "Can't Read CommandMail!\n", 1, false},
    {Stop::Locked, "Command File is locked!\n", 1, false},
    {Stop::OutputFailed, "", 1, false},
    {Stop::OutputFailedAfterCommit, "", 3, true},
    {Stop::OutOfMemory, "\nOut of memory!\n", 1, false},
    {Stop::Interrupted, "\nInterrupted!\n", 1, false},
};

}  // namespace

const StopRow& stopRow(Stop stop) {
    for (const StopRow& row : kStops)
        if (row.stop == stop) return row;
    return kStops[0];
}

}  // namespace tr
