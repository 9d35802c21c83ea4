#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32; only differences
// taken in unsigned 32-bit arithmetic are meaningful.
std::uint32_t TickCount();

// What is left of total milliseconds counted from the tick start; 0 once
// they have passed.
inline unsigned MillisecondsLeft(std::uint32_t start, unsigned total) {
  const std::uint32_t spent = TickCount() - start;
  return spent >= total ? 0 : total - spent;
}

}  // namespace platform
