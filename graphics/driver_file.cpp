// Placeholder until driver files land.
#include "graphics/driver_file.h"

#include "graphics/graph.h"

std::int16_t LoadDriverFile(const char*, const char*, DriverInfo&) { return DriverFileMissing; }
std::int16_t ParseDriverFile(const unsigned char*, std::size_t, const char*, DriverInfo&) {
    return DriverFileInvalid;
}
