#include "cli/Limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/TestUtil.h"

namespace {

using vx::cli::DetectProcessLimits;
using vx::cli::TLimitProbe;

// A fake /proc and /sys/fs/cgroup: files given by their path below the
// temporary folder, folders made on the way.
void Put(const vxtest::TempDir& dir, const std::string& name, const std::string& text) {
    std::string path = dir.Path();
    for (std::size_t p = 0, q; (q = name.find('/', p)) != std::string::npos; p = q + 1) {
        path = dir.File(name.substr(0, q));
        ::mkdir(path.c_str(), 0777);
    }
    vxtest::WriteFileBytes(dir.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
}

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

TEST(ProcessLimits, TakesTheSmallestLimitAndNamesIt) {
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Files;
        std::map<std::string, std::string> Env;
        int Cpus;
        const char* CpusFrom;
        std::uint64_t Memory;
        const char* MemoryFrom;
    };
    const Case cases[] = {
        {"nothing set: the machine", {{"proc/self/cgroup", "0::/\n"}}, {}, 16, "processeurs utilisables", 64 * kGiB,
         "mémoire physique"},
        {"v2 container: its own group shown as the root",
         {{"proc/self/cgroup", "0::/\n"}, {"cg/cpu.max", "250000 100000\n"}, {"cg/memory.max", "4294967296\n"}},
         {}, 3, "cpu.max", 4 * kGiB, "memory.max"},
        {"v2 unlimited", {{"proc/self/cgroup", "0::/a\n"}, {"cg/a/cpu.max", "max 100000\n"}, {"cg/a/memory.max", "max\n"}},
         {}, 16, "processeurs utilisables", 64 * kGiB, "mémoire physique"},
        {"v2 limit on a parent group holds for the child",
         {{"proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
          {"cg/kubepods/pod1/c1/memory.max", "max\n"},
          {"cg/kubepods/pod1/memory.max", "2147483648\n"},
          {"cg/kubepods/memory.max", "8589934592\n"},
          {"cg/kubepods/pod1/cpu.max", "100000 100000\n"}},
         {}, 1, "cpu.max", 2 * kGiB, "memory.max"},
        {"v1 controllers, hybrid tree",
         {{"proc/self/cgroup", "4:memory:/docker/x\n3:cpu,cpuacct:/docker/x\n0::/\n"},
          {"cg/memory/docker/x/memory.limit_in_bytes", "1073741824\n"},
          {"cg/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "150000\n"},
          {"cg/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
         {}, 2, "cpu.cfs_quota_us", kGiB, "memory.limit_in_bytes"},
        {"v1 without a limit",
         {{"proc/self/cgroup", "4:memory:/\n1:cpu:/\n"},
          {"cg/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"cg/cpu/cpu.cfs_quota_us", "-1\n"},
          {"cg/cpu/cpu.cfs_period_us", "100000\n"}},
         {}, 16, "processeurs utilisables", 64 * kGiB, "mémoire physique"},
        {"Slurm task below the group's limits",
         {{"proc/self/cgroup", "0::/\n"}, {"cg/cpu.max", "800000 100000\n"}},
         {{"SLURM_CPUS_PER_TASK", "4"}, {"SLURM_MEM_PER_NODE", "3072"}}, 4, "SLURM_CPUS_PER_TASK", 3 * kGiB,
         "SLURM_MEM_PER_NODE"},
        {"Slurm memory per processor",
         {{"proc/self/cgroup", "0::/\n"}},
         {{"SLURM_CPUS_PER_TASK", "2"}, {"SLURM_MEM_PER_CPU", "1024"}}, 2, "SLURM_CPUS_PER_TASK", 2 * kGiB,
         "SLURM_MEM_PER_CPU"},
        {"damaged files and variables are ignored",
         {{"proc/self/cgroup", "garbage\n0::/\n"}, {"cg/cpu.max", "0 100000\n"}, {"cg/memory.max", "-5\n"}},
         {{"SLURM_CPUS_PER_TASK", "4x"}, {"SLURM_MEM_PER_NODE", ""}}, 16, "processeurs utilisables", 64 * kGiB,
         "mémoire physique"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        vxtest::TempDir dir;
        ::mkdir(dir.File("cg").c_str(), 0777);
        for (const auto& [name, text] : c.Files) Put(dir, name, text);
        TLimitProbe probe;
        probe.ProcRoot = dir.File("proc");
        probe.CgroupRoot = dir.File("cg");
        probe.Env = [&](const char* name) -> const char* {
            const auto it = c.Env.find(name);
            return it == c.Env.end() ? nullptr : it->second.c_str();
        };
        probe.AffinityCpus = 16;
        probe.PhysicalBytes = 64 * kGiB;
        probe.ReadResourceLimits = false;
        const vx::cli::TProcessLimits limits = DetectProcessLimits(probe);
        EXPECT_EQ(limits.Cpus, c.Cpus);
        EXPECT_EQ(limits.CpusFrom, c.CpusFrom);
        EXPECT_EQ(limits.MemoryBytes, c.Memory);
        EXPECT_EQ(limits.MemoryFrom, c.MemoryFrom);
    }
}

TEST(ProcessLimits, AddressSpaceLimitOfTheProgramIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot map its shadow memory under an address-space limit";
#endif
    // Run as a child under ulimit -v: the verbose batch line names it.
    vxtest::TempDir dir;
    ::mkdir(dir.File("src").c_str(), 0777);
    std::string out, err;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c",
                                  "ulimit -v 3000000; SLURM_CPUS_PER_TASK=1 exec '" + std::string(VX_CLI_PATH) +
                                      "' batch -v '" + dir.File("src") + "' '" + dir.File("out") + "'"},
                                 &out, &err),
              0)
        << err;
    EXPECT_NE(err.find("veloximag-cli: 1 tâche (SLURM_CPUS_PER_TASK), mémoire des images 1,4 Gio (moitié de ulimit -v)"),
              std::string::npos)
        << err;
}

TEST(ProcessLimits, SizesForUsers) {
    EXPECT_EQ(vx::cli::ByteSizeText(512), "512 octets");
    EXPECT_EQ(vx::cli::ByteSizeText(1536), "1,5 Kio");
    EXPECT_EQ(vx::cli::ByteSizeText(300ull << 20), "300 Mio");
    EXPECT_EQ(vx::cli::ByteSizeText(2ull << 30), "2,0 Gio");
}

}  // namespace
