#pragma once
// How many cores the program may compute on. The machine's count overstates it whenever the
// process is pinned to some cores (taskset, a container's cpuset) or its cgroup is given a CPU
// quota: a pool of compute threads sized by the machine then contends for fewer cores, and its
// spinning barriers wait on threads that are not running.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// What the usable cores are judged from.
struct CoreSources {
  unsigned affinity = 0;  // the cores of the affinity mask; 0 when the system tells none
  unsigned machine = 0;   // the machine's cores; 0 likewise
  // The process's /proc/self/cgroup and /proc/self/mountinfo; the quotas are read from the CPU
  // controller's files where these place them.
  std::optional<std::string> proc_cgroup;
  std::optional<std::string> mountinfo;

  // Those of the calling thread: its affinity mask is what the threads it starts inherit.
  static CoreSources of_calling_thread();
};

// The cores of the affinity mask (the machine's when it tells none, 4 when neither is told),
// fewer when the CPU quota of the process's cgroup (or of a cgroup above it) allows fewer; never
// less than 1.
unsigned usable_cores(const CoreSources& sources);
inline unsigned usable_cores() {
  return usable_cores(CoreSources::of_calling_thread());
}

// The cores a cgroup v2 `cpu.max` ("<quota> <period>" in microseconds, or "max <period>") allows,
// rounded up; none when it sets no quota or cannot be read.
std::optional<unsigned> cores_of_cpu_max(std::string_view cpu_max);

// The same for cgroup v1's `cpu.cfs_quota_us` (-1 for none) and `cpu.cfs_period_us`.
std::optional<unsigned> cores_of_cfs_quota(std::string_view quota, std::string_view period);

// Where the CPU controller's files of a process's cgroup lie, given its /proc/<pid>/cgroup and
// /proc/<pid>/mountinfo: the folder, the mount point it lies under (quotas of the folders between
// the two apply too) and whether it is cgroup v2. None when the controller is not mounted here.
struct CpuCgroup {
  std::string folder;
  std::string mount_point;
  bool v2 = false;
  bool operator==(const CpuCgroup&) const = default;
};
std::optional<CpuCgroup> cpu_cgroup_of(std::string_view proc_cgroup, std::string_view mountinfo,
                                       bool v2);

}  // namespace velmora
