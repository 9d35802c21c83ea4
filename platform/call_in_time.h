#pragma once
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "wait_pump.h"

namespace platform {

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
