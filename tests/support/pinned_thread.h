#pragma once

#include <sched.h>

#include <functional>
#include <thread>

namespace velmora::testing {

// Runs `work` on a thread of its own that may run on only the first `cores` cores of the process's
// affinity mask, as a process started under `taskset` would; false (and `work` not run) when the
// process may use fewer cores than that.
inline bool run_pinned(unsigned cores, const std::function<void()>& work) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &pinned);
    ++taken;
  }
  if (taken < cores) return false;
  bool ran = false;
  std::thread thread([&] {
    if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) return;
    ran = true;
    work();
  });
  thread.join();
  return ran;
}

}  // namespace velmora::testing
