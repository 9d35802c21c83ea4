#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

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
// between slices. -1 once the waits are abandoned.
int PumpedWait(unsigned waitMs, const std::function<int(unsigned)>& wait);

// Runs a blocking call (a name look-up) on a thread of its own while the
// window waits, so that the wait stays pumped and ends within waitMs; a call
// given up on finishes on its own. Without a pump it runs here.
template <typename Call>
auto CallInTime(Call call, unsigned waitMs) -> std::optional<decltype(call())> {
  if (!HasWaitPump()) return call();
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  const int ready = PumpedWait(waitMs, [&result](unsigned sliceMs) {
    return result.wait_for(std::chrono::milliseconds(sliceMs)) == std::future_status::ready ? 1 : 0;
  });
  if (ready != 1) return std::nullopt;
  return result.get();
}

}  // namespace platform
