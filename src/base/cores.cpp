#include "base/cores.h"

#include <sched.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "base/input_file.h"

namespace velmora {
namespace {

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t begin = text.find_first_not_of(" \t\n", at);
    if (begin == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t\n", begin), text.size());
    out.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return out;
}

std::optional<int64_t> integer(std::string_view word) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<unsigned> cores_of(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // A quota of one and a half cores still runs a thread on each of two.
  return static_cast<unsigned>(std::max<int64_t>(1, (*quota + *period - 1) / *period));
}

std::optional<std::string> read_small_file(const std::string& path) {
  InputFile in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// mountinfo escapes blanks and backslashes in paths as octal (\040).
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int code = 0;
      const auto [end, error] =
          std::from_chars(field.data() + i + 1, field.data() + i + 4, code, 8);
      if (error == std::errc() && end == field.data() + i + 4) {
        out += static_cast<char>(code);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool has_option(std::string_view options, std::string_view wanted) {
  size_t at = 0;
  while (at <= options.size()) {
    const size_t end = std::min(options.find(',', at), options.size());
    if (options.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

// The lines of `text`, each without its line feed.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The process's path in the hierarchy that holds the CPU controller.
std::optional<std::string_view> cgroup_path(std::string_view proc_cgroup, bool v2) {
  for (std::string_view line : lines(proc_cgroup)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool fits = v2 ? id == "0" && controllers.empty() : has_option(controllers, "cpu");
    if (fits) return line.substr(second + 1);
  }
  return std::nullopt;
}

unsigned affinity_cores() {
  struct Free {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  // Machines with more cores than a set holds answer EINVAL: ask again with a larger set.
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    const std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(count));
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(count);
    if (::sched_getaffinity(0, size, set.get()) == 0)
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// The quota set in one folder of the hierarchy.
std::optional<unsigned> folder_quota(const std::string& folder, bool v2) {
  if (v2) {
    const auto max = read_small_file(folder + "/cpu.max");
    return max ? cores_of_cpu_max(*max) : std::nullopt;
  }
  const auto quota = read_small_file(folder + "/cpu.cfs_quota_us");
  const auto period = read_small_file(folder + "/cpu.cfs_period_us");
  return quota && period ? cores_of_cfs_quota(*quota, *period) : std::nullopt;
}

// The least quota of the cgroup's folder and the folders above it, up to its mount point: a
// parent's quota holds for everything beneath it.
std::optional<unsigned> quota_cores(const CpuCgroup& cgroup) {
  std::optional<unsigned> least;
  std::string folder = cgroup.folder;
  while (folder.size() >= cgroup.mount_point.size()) {
    const auto cores = folder_quota(folder, cgroup.v2);
    if (cores && (!least || *cores < *least)) least = cores;
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
  }
  return least;
}

}  // namespace

std::optional<unsigned> cores_of_cpu_max(std::string_view cpu_max) {
  const auto w = words(cpu_max);
  if (w.size() != 2 || w[0] == "max") return std::nullopt;
  return cores_of(integer(w[0]), integer(w[1]));
}

std::optional<unsigned> cores_of_cfs_quota(std::string_view quota, std::string_view period) {
  const auto q = words(quota);
  const auto p = words(period);
  if (q.size() != 1 || p.size() != 1) return std::nullopt;
  return cores_of(integer(q[0]), integer(p[0]));
}

std::optional<CpuCgroup> cpu_cgroup_of(std::string_view proc_cgroup, std::string_view mountinfo,
                                       bool v2) {
  const auto path = cgroup_path(proc_cgroup, v2);
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  for (std::string_view line : lines(mountinfo)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    const auto f = words(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 3 >= f.size()) continue;
    const std::string_view type = f[dash + 1];
    if (v2 ? type != "cgroup2" : (type != "cgroup" || !has_option(f[dash + 3], "cpu"))) continue;
    // The mount shows the hierarchy from its root down: the process's path must lie beneath it.
    const std::string root = unescape(f[3]);
    std::string_view below = *path;
    if (root != "/") {
      if (below.substr(0, root.size()) != root ||
          (below.size() > root.size() && below[root.size()] != '/'))
        continue;
      below.remove_prefix(root.size());
    }
    CpuCgroup found{unescape(f[4]), unescape(f[4]), v2};
    if (below != "/") found.folder += below;
    return found;
  }
  return std::nullopt;
}

CoreSources CoreSources::of_calling_thread() {
  return {affinity_cores(), std::thread::hardware_concurrency(),
          read_small_file("/proc/self/cgroup"), read_small_file("/proc/self/mountinfo")};
}

unsigned usable_cores(const CoreSources& sources) {
  unsigned cores = sources.affinity;
  if (cores == 0) cores = sources.machine;
  if (cores == 0) cores = 4;  // the system tells neither
  if (sources.proc_cgroup && sources.mountinfo) {
    for (const bool v2 : {true, false}) {
      const auto cgroup = cpu_cgroup_of(*sources.proc_cgroup, *sources.mountinfo, v2);
      if (!cgroup) continue;
      if (const auto quota = quota_cores(*cgroup); quota && *quota < cores) cores = *quota;
    }
  }
  return std::max(1u, cores);
}

}  // namespace velmora
