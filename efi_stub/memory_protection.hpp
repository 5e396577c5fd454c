// Memory protection for an image in memory whose code comes first and whose data follows:
//
//     protect_image_memory(base, total_size, code_size);
//
// Through the firmware's memory attribute protocol the code part becomes read-only and stays
// (or becomes) executable, the data part non-executable. Firmware without the protocol is left
// alone; any refused step ends the operation with a warning. Must run before the exit from
// boot services.
#pragma once

#include <cstdint>

void protect_image_memory(std::uint32_t base, std::uint32_t total_size, std::uint32_t code_size);
