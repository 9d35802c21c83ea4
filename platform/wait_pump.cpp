#include "wait_pump.h"

#include <algorithm>
#include <cstdint>

#include "clock.h"

namespace platform {
namespace {

// One thread waits: the window's. Nothing here is shared with another.
WaitPump currentPump = nullptr;
bool abandoned = false;
std::uint32_t pumpedAt = 0;  // when the pump last ran, or was set

// Runs the pump; false, and every wait abandoned, once it answers false.
bool Pump() {
  pumpedAt = TickCount();
  if (currentPump()) return true;
  abandoned = true;
  return false;
}

}  // namespace

void SetWaitPump(WaitPump pump) {
  currentPump = pump;
  abandoned = false;
  pumpedAt = TickCount();
}

bool HasWaitPump() { return currentPump != nullptr; }

bool WaitsAbandoned() { return abandoned; }

int PumpedWait(unsigned waitMs, const std::function<int(unsigned)>& wait) {
  if (abandoned) return -1;
  if (currentPump == nullptr) return wait(waitMs);
  // Counted across waits too: a stream that finds its socket ready again and
  // again (a flood of records without data) still lets the pump run.
  if (TickCount() - pumpedAt >= kPumpIntervalMs && !Pump()) return -1;
  const std::uint32_t start = TickCount();
  for (;;) {
    const unsigned left = MillisecondsLeft(start, waitMs);
    const unsigned slice = std::min(left, kPumpIntervalMs);
    const int ready = wait(slice);
    if (ready != 0 || slice == left) return ready;
    if (!Pump()) return -1;
  }
}

}  // namespace platform
