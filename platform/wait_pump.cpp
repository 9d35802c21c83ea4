#include "wait_pump.h"

#include <algorithm>
#include <cstdint>

#include "clock.h"

namespace platform {
namespace {

// One thread waits: the window's. Nothing here is shared with another.
WaitPump currentPump = nullptr;
bool abandoned = false;

}  // namespace

void SetWaitPump(WaitPump pump) {
  currentPump = pump;
  abandoned = false;
}

bool HasWaitPump() { return currentPump != nullptr; }

bool WaitsAbandoned() { return abandoned; }

int PumpedWait(unsigned waitMs, const std::function<int(unsigned)>& wait) {
  if (abandoned) return -1;
  if (currentPump == nullptr) return wait(waitMs);
  const std::uint32_t start = TickCount();
  for (;;) {
    const std::uint32_t spent = TickCount() - start;
    const unsigned left = spent >= waitMs ? 0 : waitMs - spent;
    const unsigned slice = std::min(left, kPumpIntervalMs);
    const int ready = wait(slice);
    if (ready != 0 || slice == left) return ready;
    if (!currentPump()) {
      abandoned = true;
      return -1;
    }
  }
}

}  // namespace platform
