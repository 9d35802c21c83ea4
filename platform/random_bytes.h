#pragma once
#include <cstddef>

namespace platform {

// Fills size bytes at out from the system's cryptographic random source;
// false when the source fails.
bool FillRandomBytes(unsigned char* out, std::size_t size);

}  // namespace platform
