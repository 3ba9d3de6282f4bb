#include "base/cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_app.h"
#include "pinned_thread.h"

namespace velmora {
namespace {

using testing::run_pinned;

TEST(UsableCores, FollowTheAffinityMask) {
  const unsigned unpinned = usable_cores();
  EXPECT_GE(unpinned, 1u);
  EXPECT_LE(unpinned, std::max(1u, std::thread::hardware_concurrency()));

  unsigned one = 0;
  ASSERT_TRUE(run_pinned(1, [&] { one = usable_cores(); }));
  EXPECT_EQ(one, 1u);

  // A quota may allow fewer still; it never allows more than the mask.
  unsigned two = 0;
  if (!run_pinned(2, [&] { two = usable_cores(); })) GTEST_SKIP() << "this process has one core";
  EXPECT_EQ(two, std::min(2u, unpinned));
}

// The smaller of the affinity mask and the quota, the quota read from the files the process's
// cgroup and the mounts place: here a folder of the test's own, mounted as the CPU controller's.
TEST(UsableCores, TheMaskOrTheQuotaWhicheverAllowsFewer) {
  struct Case {
    const char* what;
    unsigned affinity, machine;
    const char* cgroup_max;  // the process's cgroup's quota ("": no file)
    const char* parent_max;  // its parent's
    bool v1;                 // the quota as cgroup v1 writes it
    unsigned cores;
  } cases[] = {
      {"a mask of 2 under a quota of 8", 2, 16, "800000 100000", "", false, 2},
      {"a mask of 8 under a quota of 2", 8, 16, "200000 100000", "", false, 2},
      {"no quota", 8, 16, "max 100000", "max 100000", false, 8},
      {"a parent's smaller quota", 8, 16, "600000 100000", "300000 100000", false, 3},
      {"half a core", 4, 16, "50000 100000", "", false, 1},
      {"cgroup v1", 8, 16, "250000", "", true, 3},
      {"no mask told: the machine's", 0, 6, "", "", false, 6},
      {"neither told", 0, 0, "", "", false, 4},
      {"neither told, under a quota of 2", 0, 0, "200000 100000", "", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto mount = dir.path() / (c.v1 ? "cpu,cpuacct" : "unified");
    std::filesystem::create_directories(mount / "app" / "job");
    const auto write = [&](const std::filesystem::path& folder, const char* quota) {
      if (!*quota) return;
      if (c.v1) {
        std::ofstream(folder / "cpu.cfs_quota_us") << quota << "\n";
        std::ofstream(folder / "cpu.cfs_period_us") << "100000\n";
      } else {
        std::ofstream(folder / "cpu.max") << quota << "\n";
      }
    };
    write(mount / "app" / "job", c.cgroup_max);
    write(mount / "app", c.parent_max);
    CoreSources sources{c.affinity, c.machine, {}, {}};
    sources.proc_cgroup = c.v1 ? "4:cpu,cpuacct:/app/job\n" : "0::/app/job\n";
    sources.mountinfo =
        "30 24 0:26 / " + mount.string() +
        (c.v1 ? " rw - cgroup cgroup rw,cpu,cpuacct\n" : " rw - cgroup2 cgroup2 rw\n");
    EXPECT_EQ(usable_cores(sources), c.cores);
  }
}

TEST(UsableCores, CgroupV2Quota) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> cores;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"200000 100000\n", 2u},
      {"150000 100000\n", 2u},  // one and a half cores: a thread on each of two
      {"50000 100000\n", 1u},   // half a core still runs one thread
      {"100000 100000", 1u},
      {"800000 50000\n", 16u},
      {"", std::nullopt},
      {"max", std::nullopt},
      {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"1e5 100000\n", std::nullopt},
      {"100000 100000 7\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cores_of_cpu_max(c.cpu_max), c.cores) << c.cpu_max;
}

TEST(UsableCores, CgroupV1Quota) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<unsigned> cores;
  };
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},  // no quota
      {"300000\n", "100000\n", 3u},       {"250000\n", "100000\n", 3u},
      {"10000\n", "100000\n", 1u},        {"", "100000\n", std::nullopt},
      {"100000\n", "", std::nullopt},     {"lots\n", "100000\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cores_of_cfs_quota(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
}

TEST(UsableCores, TheProcesssCgroupFolder) {
  const char* v2_mount = "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  // A host that still mounts the version 1 controllers, and version 2 beside them.
  const char* hybrid =
      "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "32 31 0:29 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "33 31 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
      "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const char* hybrid_cgroup = "5:cpuset:/pinned\n4:cpu,cpuacct:/user.slice/bench\n0::/user.slice\n";
  struct Case {
    const char* what;
    const char* proc_cgroup;
    const char* mountinfo;
    bool v2;
    std::optional<CpuCgroup> found;
  };
  const Case cases[] = {
      {"v2", "0::/user.slice/app.scope\n", v2_mount, true,
       CpuCgroup{"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup", true}},
      {"v2 in a cgroup namespace", "0::/\n", v2_mount, true,
       CpuCgroup{"/sys/fs/cgroup", "/sys/fs/cgroup", true}},
      {"v2 asked for v1", "0::/user.slice\n", v2_mount, false, std::nullopt},
      {"v2 mount of a subtree", "0::/docker/abc/job\n",
       "30 24 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", true,
       CpuCgroup{"/sys/fs/cgroup/job", "/sys/fs/cgroup", true}},
      {"v2 outside the mounted subtree", "0::/docker/abcd\n",
       "30 24 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", true, std::nullopt},
      {"v2 mount point with a blank", "0::/a\n",
       "30 24 0:26 / /mnt/cg\\0402 rw shared:1 master:2 - cgroup2 none rw\n", true,
       CpuCgroup{"/mnt/cg 2/a", "/mnt/cg 2", true}},
      {"hybrid, v1", hybrid_cgroup, hybrid, false,
       CpuCgroup{"/sys/fs/cgroup/cpu,cpuacct/user.slice/bench", "/sys/fs/cgroup/cpu,cpuacct",
                 false}},
      {"hybrid, v2", hybrid_cgroup, hybrid, true,
       CpuCgroup{"/sys/fs/cgroup/unified/user.slice", "/sys/fs/cgroup/unified", true}},
      {"cpuset is not cpu", "5:cpuset:/pinned\n", hybrid, false, std::nullopt},
      {"not mounted", "0::/a\n", "", true, std::nullopt},
      {"no cgroup", "", v2_mount, true, std::nullopt},
      {"a short line", "0::/a\n", "30 24 0:26 / /sys/fs/cgroup rw - cgroup2\n", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cpu_cgroup_of(c.proc_cgroup, c.mountinfo, c.v2), c.found) << c.what;
}

}  // namespace
}  // namespace velmora
