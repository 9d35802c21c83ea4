#pragma once
#include <functional>

namespace platform {

// A program with a window keeps it alive while it waits for the network: the
// waits call its pump at least every kPumpIntervalMs. The pump answers false
// once the user has closed the program; that wait and every later one then
// end at once as failures, until a pump is set again.
using WaitPump = bool (*)();
inline constexpr unsigned kPumpIntervalMs = 20;

// nullptr: waits block without a pump.
void SetWaitPump(WaitPump pump);
bool HasWaitPump();
// True once the pump has answered false.
bool WaitsAbandoned();

// Runs wait, which waits at most the milliseconds it is given and answers 1
// ready, 0 not yet or -1 failure, for up to waitMs in all, calling the pump
// between slices, and first when its last call is kPumpIntervalMs past, so
// that waits which end at once, one after another, call it too. -1 once the
// waits are abandoned.
int PumpedWait(unsigned waitMs, const std::function<int(unsigned)>& wait);

}  // namespace platform
